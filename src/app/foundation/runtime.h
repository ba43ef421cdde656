// What the host program hands the application library: window management, the tray icon and screen
// information. The host implements these over Qt; tests of the application use fakes of them.
//
// All calls and notifications happen on the UI thread. Sizes and positions are logical pixels.
#pragma once

#include "app/zarn_app_export.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QMenu;

namespace zarn::app {

// The one top-level window.
class ZARN_APP_EXPORT WindowFacility : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~WindowFacility() override;

    // Without the system frame the application draws its own title bar and resize border.
    virtual void setFrameless(bool frameless) = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual void setBackgroundColor(const QColor &color) = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual void resize(QSize size) = 0;
    // Centres the window on the screen it is on (the primary screen before the first show).
    virtual void center() = 0;

    // Until the host has the first frame ready, show(), hide() and minimise() only record the wish;
    // the host then shows the window as the last one asked.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual bool isVisible() const = 0;
    // The desktop's active window, the one the user works in.
    virtual bool isActive() const = 0;

    virtual void minimise() = 0;
    virtual void maximise() = 0;
    virtual void restore() = 0;
    virtual bool isMaximised() const = 0;

    // Hand a press in the application's title bar or resize border to the window system. False when
    // the window system cannot do it.
    virtual bool startDrag() = 0;
    virtual bool startResize(Qt::Edges edges) = 0;

    // A close request as if it came from the system: with prevent-close on, it only emits
    // closeRequested() and returns false.
    virtual bool close() = 0;
    // While on, no close request closes the window; each one emits closeRequested() instead.
    virtual void setPreventClose(bool prevent) = 0;
    virtual bool preventClose() const = 0;
    // Ends the window for good, whatever prevent-close says: the host stops the core and leaves its loop.
    virtual void destroy() = 0;

    // The desktop's colour scheme: true for dark, false for light, nothing when the system does not
    // say. systemColorSchemeChanged() follows a change while the program runs.
    virtual std::optional<bool> systemPrefersDark() const { return std::nullopt; }

signals:
    void closeRequested();
    void maximisedChanged(bool maximised);
    void systemColorSchemeChanged();
};

// Whether the machine can reach the network at all, and word when it woke from sleep: what brings a
// dropped tunnel back without the user.
class ZARN_APP_EXPORT NetworkFacility : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~NetworkFacility() override;

    // True while the machine has a way out that is not the tunnel's; true when the system cannot say.
    virtual bool online() const = 0;

signals:
    void onlineChanged(bool online);
    void resumed();
};

struct TrayMenuItem {
    enum class Kind { Action, Check, Separator };

    QString id; // reported by menuItemClicked(); empty for separators
    QString label;
    Kind kind = Kind::Action;
    bool enabled = true;
    bool checked = false; // Check items only

    friend bool operator==(const TrayMenuItem &, const TrayMenuItem &) = default;
};

// The notification-area icon and its menu, and the desktop's notifications. A right click opens the
// menu (the window system does that).
class ZARN_APP_EXPORT TrayFacility : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~TrayFacility() override;

    // False when the desktop has no notification area; the calls below then change nothing visible
    // (notify() excepted). Qt tells of no change: ask again when it matters.
    virtual bool isAvailable() const = 0;
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void setMenu(const QList<TrayMenuItem> &items) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // A notification of the desktop, shown by the system (or not at all) whether or not it has a tray:
    // Linux the freedesktop notification service, Windows the icon's balloon. A newer one may replace
    // the one before.
    virtual void notify(const QString &title, const QString &body) = 0;

signals:
    void clicked(); // left button
    void menuItemClicked(const QString &id);

protected:
    // For a menu that Qt draws itself (the tray's on Windows): the application's shapes, given when
    // it first opens so that nothing is styled for a menu no one opens.
    static void styleMenuWhenShown(QMenu &menu);
};

class ZARN_APP_EXPORT ScreenFacility {
public:
    virtual ~ScreenFacility();

    // Empty rectangles when the system reports no screen.
    virtual QRect primaryGeometry() const = 0;
    virtual QRect primaryAvailableGeometry() const = 0; // without task bars and docks
    virtual qreal devicePixelRatio() const = 0;
};

} // namespace zarn::app
