#pragma once

#include <QString>

#include <span>

namespace zarn {

// Every user-facing text of the application, in one language. Screens ask the catalogue of the current
// language for a text by its key; a key with a parameter builds its text, placing the parameter where that
// language wants it (numbers as plain decimal digits, no plural forms). The texts are compiled in and an
// implementation holds no state, so a catalogue can be shared freely.
//
// A few keys are defined here once because they are, by definition, another key's text in every language.
class L {
public:
    virtual ~L() = default;

    // "en", "es", "fr", "ru" or "zh".
    virtual QString languageCode() const = 0;

    // Home screen
    virtual QString statusConnected() const = 0;
    virtual QString statusConnecting() const = 0;
    virtual QString statusDisconnected() const = 0;
    virtual QString statusDisconnecting() const = 0;
    virtual QString stageSelecting() const = 0;
    virtual QString stageHandshake() const = 0;
    virtual QString stageEncrypting() const = 0;
    virtual QString stageReconnecting() const = 0;
    virtual QString stageWaitingForNetwork() const = 0;
    virtual QString stageSignInRequired() const = 0;
    virtual QString openSignInPage() const = 0;
    virtual QString tagline() const = 0;
    virtual QString zarnSecure() const = 0;
    virtual QString tapToConnect() const = 0;
    virtual QString tapToDisconnect() const = 0;
    virtual QString sessionDuration() const = 0;
    QString protocolName() const { return QStringLiteral("Hysteria 2"); } // a product name: never translated
    virtual QString download() const = 0;
    virtual QString upload() const = 0;
    virtual QString latency() const = 0;
    virtual QString latencyGreat() const = 0;
    virtual QString errConnect() const = 0;
    virtual QString errNeedAdmin() const = 0;
    virtual QString errNoPlugin() const = 0;
    virtual QString errTunBusy() const = 0;
    virtual QString errUnreachable() const = 0;
    virtual QString noLiveLocations() const = 0;
    virtual QString networkError() const = 0;
    virtual QString vpnHelpTitle() const = 0;
    virtual QString vpnHelpBody() const = 0;
    // The same note where the system asks for an administrator's password instead (Linux).
    virtual QString vpnHelpBodyPassword() const = 0;
    // How a screen reader introduces a transient message.
    virtual QString messageRole() const = 0;
    QString vpnHelpConfirm() const { return verifyContinue(); }
    virtual QString cancel() const = 0;
    virtual QString modeGlobal() const = 0;
    virtual QString modeGlobalHint() const = 0;
    virtual QString modeSmart() const = 0;
    virtual QString modeSmartHint() const = 0;
    virtual QString modeFixed() const = 0;
    virtual QString modeFixedHint() const = 0;
    virtual QString modeGhost() const = 0;
    virtual QString modeGhostHint() const = 0;
    QString locationsTitle() const { return navLocations(); }

    // Locations screen
    virtual QString searchLocations() const = 0;
    virtual QString filterAll() const = 0;
    virtual QString filterLowLatency() const = 0;
    virtual QString filterStreaming() const = 0;
    virtual QString filterPremium() const = 0;
    virtual QString filterGaming() const = 0;
    virtual QString savedRoutes() const = 0;
    virtual QString regionAsia() const = 0;
    virtual QString regionAmericas() const = 0;
    virtual QString regionEurope() const = 0;
    virtual QString nodesAvailable(int count) const = 0;
    virtual QString smartFastest() const = 0;
    virtual QString smartFastestHint() const = 0;
    virtual QString premiumTag() const = 0;

    // Desktop shell and title bar
    virtual QString navHome() const = 0;
    virtual QString navLocations() const = 0;
    QString navAccount() const { return accountTitle(); }
    QString navSettings() const { return settingsTitle(); }
    virtual QString statusBarConnected() const = 0;
    virtual QString statusBarConnecting() const = 0;
    virtual QString statusBarReconnecting() const = 0;
    virtual QString statusBarNoNetwork() const = 0;
    virtual QString statusBarSignIn() const = 0;
    virtual QString statusBarOff() const = 0;

    // Tray and quit
    virtual QString quitConfirmTitle() const = 0;
    virtual QString quitConfirmBody() const = 0;
    virtual QString quitConfirmAction() const = 0;

    // Desktop notifications: what the tunnel did while the window was not in front
    virtual QString noticeConnected(const QString &location) const = 0;
    virtual QString noticeConnectedBody() const = 0;
    virtual QString noticeDropped() const = 0;
    virtual QString noticeFailed() const = 0;
    virtual QString noticeNoNetwork() const = 0;
    virtual QString noticeNoNetworkBody() const = 0;
    virtual QString noticeSignInBody() const = 0;

    // Sign-in screens
    virtual QString tabSignIn() const = 0;
    virtual QString tabCreate() const = 0;
    virtual QString welcomeBack() const = 0;
    virtual QString signInLead() const = 0;
    virtual QString createTitle() const = 0;
    virtual QString createLead() const = 0;
    virtual QString identifierLabel() const = 0;
    virtual QString emailLabel() const = 0;
    virtual QString emailHint() const = 0;
    virtual QString passwordLabel() const = 0;
    virtual QString showPassword() const = 0;
    virtual QString forgotPassword() const = 0;
    virtual QString forgotTitle() const = 0;
    virtual QString forgotLead() const = 0;
    virtual QString sendCode() const = 0;
    virtual QString sendResetCode() const = 0;
    virtual QString signInWithId() const = 0;
    virtual QString idOnlyLead() const = 0;
    virtual QString accountIdHint() const = 0;
    virtual QString emailCodeSignIn() const = 0;
    virtual QString otherWays() const = 0;
    virtual QString backToSignIn() const = 0;
    virtual QString verifyTitle() const = 0;
    virtual QString verifySubtitle(const QString &address) const = 0;
    virtual QString verifyContinue() const = 0;
    virtual QString codeExpires() const = 0;
    virtual QString codeSent() const = 0;
    virtual QString resendCode() const = 0;
    virtual QString resendIn(int seconds) const = 0;
    virtual QString devCodeHint(const QString &code) const = 0;
    virtual QString emailNotDelivered() const = 0;
    virtual QString credsTitle() const = 0;
    virtual QString credsSubtitle() const = 0;
    virtual QString usernameLabel() const = 0;
    virtual QString usernameHint() const = 0;
    virtual QString passwordHint() const = 0;
    virtual QString confirmPasswordLabel() const = 0;
    virtual QString finish() const = 0;
    virtual QString resetTitle() const = 0;
    virtual QString resetLead() const = 0;
    virtual QString resetVerifyTitle() const = 0;
    virtual QString newPasswordLabel() const = 0;
    virtual QString saveNewPassword() const = 0;
    virtual QString fillAccountId() const = 0;
    virtual QString fillAllFields() const = 0;
    virtual QString invalidEmail() const = 0;
    virtual QString passwordMismatch() const = 0;
    virtual QString passwordTooShort() const = 0;
    virtual QString usernameTooShort() const = 0;
    virtual QString wrongCode() const = 0;
    virtual QString wrongPassword() const = 0;
    virtual QString accountLocked() const = 0;
    virtual QString tooManyAttempts() const = 0;
    virtual QString signInFailed() const = 0;

    // Account screen
    virtual QString accountTitle() const = 0;
    virtual QString accountId() const = 0;
    virtual QString copied() const = 0;
    virtual QString devicesTitle() const = 0;
    virtual QString thisDevice() const = 0;
    virtual QString unpairDevice() const = 0;
    virtual QString changePassword() const = 0;
    virtual QString currentPassword() const = 0;
    virtual QString wrongCurrentPassword() const = 0;
    virtual QString support() const = 0;
    virtual QString signOut() const = 0;

    // Settings screen
    virtual QString settingsTitle() const = 0;
    virtual QString settingsWelcome(const QString &name) const = 0;
    virtual QString sectionConnection() const = 0;
    virtual QString sectionApp() const = 0;
    virtual QString sectionAccount() const = 0;
    virtual QString sectionSupport() const = 0;
    virtual QString sectionAbout() const = 0;
    virtual QString autoConnect() const = 0;
    virtual QString autoReconnect() const = 0;
    virtual QString killSwitch() const = 0;
    virtual QString killSwitchHint() const = 0;
    virtual QString chinaDirect() const = 0;
    virtual QString chinaDirectHint() const = 0;
    virtual QString protocol() const = 0;
    virtual QString startMinimized() const = 0;
    virtual QString startMinimizedHint() const = 0;
    // Where the desktop has no tray: what the switch does instead
    virtual QString startMinimizedNoTray() const = 0;
    virtual QString launchAtLogin() const = 0;
    virtual QString launchAtLoginHint() const = 0;
    virtual QString notifications() const = 0;
    virtual QString notificationsHint() const = 0;
    virtual QString appearance() const = 0;
    virtual QString appearanceSystem() const = 0;
    virtual QString appearanceLight() const = 0;
    virtual QString appearanceDark() const = 0;
    virtual QString language() const = 0;
    virtual QString languageSystem() const = 0;
    virtual QString contactUs() const = 0;
    virtual QString contactUsHint() const = 0;
    virtual QString privacyPolicy() const = 0;
    virtual QString termsOfService() const = 0;
    virtual QString version() const = 0;
    virtual QString checkForUpdate() const = 0;
    virtual QString updateAvailable(const QString &version) const = 0;
    virtual QString updateUpToDate() const = 0;
    virtual QString updateFailed() const = 0;
    virtual QString updateOpenDownload() const = 0;

protected:
    L() = default;
    L(const L &) = default;
    L &operator=(const L &) = default;
};

// A key without parameters, by name, for code that walks the whole catalogue.
struct MessageKey {
    const char *name;
    QString (L::*text)() const;
};

// Every key without parameters, in the catalogue's order.
std::span<const MessageKey> plainMessageKeys();

// The catalogue of a supported locale ("ru", "zh_TW", "zh-Hant-TW" …: only the language counts). Asking for
// any other language is a programming error (callers check isSupportedLocale first) and throws
// std::invalid_argument naming the locale.
const L &lookupL(const QString &locale);

} // namespace zarn
