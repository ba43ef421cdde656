// Window management for the application, over the host's top-level QWidget.
#pragma once

#include "app/frame/app_entry.h"
#include "host/desktop_scheme.h"

#include <QWidget>

namespace zarn::host {

class RuntimeWindow final : public app::WindowFacility {
    Q_OBJECT

public:
    // window must outlive this object.
    explicit RuntimeWindow(QWidget &window);
    ~RuntimeWindow() override;

    // The content is ready to paint: shows the window as the application last asked: shown, hidden
    // (it starts in the tray) or minimised (it starts on the task bar). From now on show(), hide()
    // and minimise() act at once.
    void finishStartup();

    void setFrameless(bool frameless) override;
    void setTitle(const QString &title) override;
    void setBackgroundColor(const QColor &color) override;
    void setMinimumSize(QSize size) override;
    void resize(QSize size) override;
    void center() override;

    void show() override;
    void hide() override;
    void focus() override;
    bool isVisible() const override;
    bool isActive() const override;

    void minimise() override;
    void maximise() override;
    void restore() override;
    bool isMaximised() const override;

    bool startDrag() override;
    bool startResize(Qt::Edges edges) override;

    bool close() override;
    void setPreventClose(bool prevent) override;
    bool preventClose() const override { return m_preventClose; }
    void destroy() override;
    std::optional<bool> systemPrefersDark() const override { return m_scheme.prefersDark(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bringToFront();

    QWidget &m_window;
    DesktopScheme m_scheme;
    enum class Wish { shown, hidden, minimised };
    bool m_started = false;
    Wish m_wish = Wish::shown; // the application's last show(), hide() or minimise() before the start finished
    bool m_preventClose = false;
    bool m_destroying = false;
    bool m_maximised = false;
};

} // namespace zarn::host
