/*
 * Records what the application asks of its window and tray as plain fields a test can read. Show,
 * hide, minimise, focus, close and destroy also add to an ordered log, while the maximised and
 * colour-scheme setters emit the signals the application would get from the system.
 */
#include "fake_facilities.h"

#include <QWidget>

namespace zarn::test {

void FakeWindow::show()
{
    visible = true;
    minimised = false;
    calls << QStringLiteral("show");
    if (content)
        content->show();
}

void FakeWindow::hide()
{
    visible = false;
    calls << QStringLiteral("hide");
}

void FakeWindow::minimise()
{
    // Shown, on the task bar.
    minimised = true;
    visible = true;
    calls << QStringLiteral("minimise");
}

void FakeWindow::focus()
{
    ++focusCount;
    calls << QStringLiteral("focus");
}

bool FakeWindow::close()
{
    ++closeCalls;
    calls << QStringLiteral("close");
    // A prevented close only signals the request: the window stays as it is and the caller gets
    // false.
    if (prevent) {
        emit closeRequested();
        return false;
    }
    destroyed = true;
    visible = false;
    return true;
}

void FakeWindow::destroy()
{
    calls << QStringLiteral("destroy");
    // The callback runs before the flags change, so it still sees the window's last visibility.
    if (onDestroy)
        onDestroy();
    destroyed = true;
    visible = false;
}

void FakeWindow::setMaximised(bool value)
{
    // An unchanged value emits nothing, so maximising twice signals once.
    if (value == maximised)
        return;
    maximised = value;
    emit maximisedChanged(value);
}

void FakeWindow::setSystemScheme(std::optional<bool> dark)
{
    prefersDark = dark;
    emit systemColorSchemeChanged();
}

QStringList FakeTray::labels() const
{
    QStringList out;
    for (const app::TrayMenuItem &item : menu)
        out << (item.kind == app::TrayMenuItem::Kind::Separator ? QStringLiteral("---") : item.label);
    return out;
}

QString FakeTray::label(const QString &id) const
{
    for (const app::TrayMenuItem &item : menu) {
        if (item.id == id)
            return item.label;
    }
    return {};
}

} // namespace zarn::test
