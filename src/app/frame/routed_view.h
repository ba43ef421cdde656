// Shows the router's location: a sign-in screen filling the view, or a main screen inside the
// desktop shell (one shell for all four, kept while moving between them).
#pragma once

#include "app/foundation/routes.h"

#include <QPointer>
#include <QWidget>

namespace zarn {

struct AppServices;
class DesktopShell;

class RoutedView : public QWidget {
    Q_OBJECT

public:
    // Shows nothing until start(): the first page is built when it is wanted (behind the splash's
    // first frame rather than before it).
    explicit RoutedView(AppServices &services, QWidget *parent = nullptr);

    // Shows the router's location from now on. Once only; later calls do nothing.
    void start();
    bool started() const { return m_started; }

    // The screen on show (inside the shell for a shell route).
    QWidget *page() const { return m_page; }
    DesktopShell *shell() const;

signals:
    void pageChanged(QWidget *page);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showLocation();
    void setTop(QWidget *top);

    AppServices &m_services;
    QPointer<QWidget> m_top; // the shell, or a sign-in screen
    QPointer<DesktopShell> m_shell;
    QPointer<QWidget> m_page;
    std::optional<Route> m_shown;
    bool m_started = false;
};

} // namespace zarn
