// Every button of ours does the same thing however it is reached: a click, Space, Enter (which Qt's
// buttons ignore and Windows controls answer), or a screen reader's press or toggle (which Qt's own
// accessible interface maps to toggle(): a tab or a switch it "toggled" changed its look and did
// nothing else).
#pragma once

class QApplication;
class QWidget;

namespace zarn {

// Installs, once per application, the key filter that makes Enter on a focused button click it and
// the accessible interface whose actions click. A button that should read as a page tab to a screen
// reader sets the property kAccessibleRoleProperty to "tab".
void activateButtonsAlike(QApplication &application);

inline constexpr const char *kAccessibleRoleProperty = "zarnAccessibleRole";
// States a screen reader announces in its own language (never words of ours in one language): a
// button whose work is under way sets kAccessibleBusyProperty, the current destination of a
// navigation sets kAccessibleSelectedProperty (both bool).
inline constexpr const char *kAccessibleBusyProperty = "zarnAccessibleBusy";
inline constexpr const char *kAccessibleSelectedProperty = "zarnAccessibleSelected";

// Set those states and tell the screen reader they changed.
void setAccessibleBusy(QWidget *widget, bool busy);
void setAccessibleSelected(QWidget *widget, bool selected);

} // namespace zarn
