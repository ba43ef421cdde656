// The host's facilities as the application sees them, recorded instead of acting on a real window
// or notification area.
#pragma once

#include "app/foundation/runtime.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace zarn::test {

class FakeWindow : public app::WindowFacility {
    Q_OBJECT

public:
    bool frameless = false;
    QString title;
    QColor background;
    QSize minimumSize;
    QSize size;
    bool centred = false;
    bool visible = false;
    bool active = false; // the desktop's active window
    int focusCount = 0;
    bool maximised = false;
    bool minimised = false;
    int dragCount = 0;
    QList<Qt::Edges> resizes;
    bool prevent = false;
    bool destroyed = false;
    int closeCalls = 0;
    std::optional<bool> prefersDark;
    // Calls in order, for checks of sequence ("show", "focus", "hide", "destroy", …).
    QStringList calls;

    void setFrameless(bool value) override { frameless = value; }
    void setTitle(const QString &value) override { title = value; }
    void setBackgroundColor(const QColor &value) override { background = value; }
    void setMinimumSize(QSize value) override { minimumSize = value; }
    void resize(QSize value) override { size = value; }
    void center() override { centred = true; }
    void show() override;
    void hide() override;
    void focus() override;
    bool isVisible() const override { return visible; }
    bool isActive() const override { return active; }
    void minimise() override;
    void maximise() override { setMaximised(true); }
    void restore() override { setMaximised(false); }
    bool isMaximised() const override { return maximised; }
    bool startDrag() override
    {
        ++dragCount;
        return true;
    }
    bool startResize(Qt::Edges edges) override
    {
        resizes.push_back(edges);
        return true;
    }
    bool close() override;
    void setPreventClose(bool value) override { prevent = value; }
    bool preventClose() const override { return prevent; }
    void destroy() override;
    std::optional<bool> systemPrefersDark() const override { return prefersDark; }

    // As if the system changed the window's state or scheme.
    void setMaximised(bool value);
    void setSystemScheme(std::optional<bool> dark);

    // Something (the content under test) shown in the window, to follow visibility.
    QWidget *content = nullptr;
    // Called as the window is destroyed, to look at the world at that moment.
    std::function<void()> onDestroy;
};

class FakeTray : public app::TrayFacility {
    Q_OBJECT

public:
    QIcon icon;
    int iconChanges = 0;
    QString toolTip;
    QList<app::TrayMenuItem> menu;
    bool shown = false;
    bool available = true; // a desktop with a tray
    struct Notice {
        QString title;
        QString body;
    };
    QList<Notice> notices; // in the order they were asked for

    bool isAvailable() const override { return available; }
    void setIcon(const QIcon &value) override
    {
        icon = value;
        ++iconChanges;
    }
    void setToolTip(const QString &value) override { toolTip = value; }
    void setMenu(const QList<app::TrayMenuItem> &items) override { menu = items; }
    void show() override { shown = true; }
    void hide() override { shown = false; }
    void notify(const QString &title, const QString &body) override { notices.push_back({title, body}); }

    QStringList labels() const;
    QString label(const QString &id) const;
    void click() { emit clicked(); }
    void choose(const QString &id) { emit menuItemClicked(id); }
};

class FakeScreen : public app::ScreenFacility {
public:
    QRect primaryGeometry() const override { return {0, 0, 1920, 1080}; }
    QRect primaryAvailableGeometry() const override { return {0, 0, 1920, 1040}; }
    qreal devicePixelRatio() const override { return 1.0; }
};

} // namespace zarn::test
