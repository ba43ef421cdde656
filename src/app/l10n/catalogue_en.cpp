// English texts. Where a screen quotes a wording, this is that wording, character for character.
#include "app/l10n/catalogues.h"

namespace zarn {
namespace {

using namespace Qt::StringLiterals;

// Has no data members: each method returns a fixed text or builds one from its arguments, so a
// single instance serves all callers. The literals are UTF-16 and contain characters outside ASCII
// (the ellipsis, the middle dot, Chinese script), so the source has to be saved and compiled as
// UTF-8.
class LEn final : public L {
public:
    QString languageCode() const override { return u"en"_s; }

    // Home screen
    QString statusConnected() const override { return u"Securely connected"_s; }
    // The ellipsis in the progress texts is the single character U+2026, not three full stops; a
    // comparison against "..." would not match.
    QString statusConnecting() const override { return u"Connecting…"_s; }
    QString statusDisconnected() const override { return u"Not connected"_s; }
    QString statusDisconnecting() const override { return u"Disconnecting…"_s; }
    QString stageSelecting() const override { return u"Choosing the best route…"_s; }
    QString stageHandshake() const override { return u"Handshaking…"_s; }
    QString stageEncrypting() const override { return u"Encrypting…"_s; }
    // Also serves as the body of the "Connection dropped" notification when the tunnel is being
    // brought back, so it has to make sense outside the window too.
    QString stageReconnecting() const override { return u"Reconnecting…"_s; }
    QString stageWaitingForNetwork() const override { return u"Waiting for network…"_s; }
    // Doubles as the title of the sign-in notification, with noticeSignInBody() beneath it. That
    // body says "its sign-in page" and relies on "This network" here for the meaning, so reword
    // the two together.
    QString stageSignInRequired() const override { return u"This network wants you to sign in first"_s; }
    QString openSignInPage() const override { return u"Open sign-in page"_s; }
    QString tagline() const override { return u"Quiet connection. Direct routes."_s; }
    QString zarnSecure() const override { return u"ZARN SECURE"_s; }
    QString tapToConnect() const override { return u"Tap to connect"_s; }
    QString tapToDisconnect() const override { return u"Tap to disconnect"_s; }
    QString sessionDuration() const override { return u"Session time"_s; }
    QString download() const override { return u"Download"_s; }
    QString upload() const override { return u"Upload"_s; }
    QString latency() const override { return u"Latency"_s; }
    QString latencyGreat() const override { return u"Excellent"_s; }
    QString errConnect() const override { return u"Could not connect. We will try another route."_s; }
    // "Choose Yes" refers to the button in the Windows elevation prompt that appears when the
    // program is opened again.
    QString errNeedAdmin() const override
    {
        return u"Zarn needs administrator rights. Close it and open it again, then choose Yes."_s;
    }
    QString errNoPlugin() const override { return u"The tunnel engine is missing from this install."_s; }
    QString errTunBusy() const override
    {
        return u"Another VPN is holding the network adapter. Close other VPN apps and try again."_s;
    }
    QString errUnreachable() const override
    {
        return u"No location answered from your network. Try another location."_s;
    }
    QString noLiveLocations() const override
    {
        return u"No locations yet. Your plan is active once the fleet is assigned."_s;
    }
    QString networkError() const override
    {
        return u"Can't reach the server. Check your connection and try again."_s;
    }
    QString vpnHelpTitle() const override { return u"Private tunnel"_s; }
    // This variant names Windows and its access prompt, while vpnHelpBodyPassword() speaks of an
    // administrator password and names no system. The purpose and the sentence about logging are
    // the same in both, so a change to either statement belongs in both texts.
    QString vpnHelpBody() const override
    {
        return u"Windows may ask for administrator access so Zarn can create a private tunnel. We do not log your browsing."_s;
    }
    QString vpnHelpBodyPassword() const override
    {
        return u"Your system may ask for an administrator password so Zarn can create a private tunnel. We do not log your browsing."_s;
    }
    // ZarnApp passes this word to the overlay layer once while it is built and again after each
    // language change. It is a lower-case noun and not a full sentence like the error texts.
    QString messageRole() const override { return u"message"_s; }
    QString cancel() const override { return u"Cancel"_s; }
    QString modeGlobal() const override { return u"Routing mode"_s; }
    // Describes split routing, whatever the method's name suggests: Chinese sites go out directly
    // and the rest goes through the tunnel. chinaDirectHint() explains the same exception at more
    // length, so the two must not contradict each other.
    QString modeGlobalHint() const override
    {
        return u"Chinese sites stay on your network. Everything else uses the VPN."_s;
    }
    QString modeSmart() const override { return u"Smart routing"_s; }
    // States both positions of the switch: on picks the fastest location, off keeps the user's own
    // choice. modeFixedHint() describes that second behaviour from the side of the IP address,
    // which then stays in one country.
    QString modeSmartHint() const override
    {
        return u"Uses the fastest location. Turn this off to stay on the one you picked."_s;
    }
    QString modeFixed() const override { return u"Fixed IP"_s; }
    QString modeFixedHint() const override
    {
        return u"Stay on this location. The IP does not jump to another country."_s;
    }
    QString modeGhost() const override { return u"Ghost"_s; }
    QString modeGhostHint() const override
    {
        return u"Adds a second location on the path. This is slower."_s;
    }

    // Locations screen
    QString searchLocations() const override { return u"Search city or country"_s; }
    QString filterAll() const override { return u"All"_s; }
    QString filterLowLatency() const override { return u"Low latency"_s; }
    QString filterStreaming() const override { return u"Streaming"_s; }
    QString filterPremium() const override { return u"Premium"_s; }
    QString filterGaming() const override { return u"Gaming"_s; }
    QString savedRoutes() const override { return u"Saved"_s; }
    QString regionAsia() const override { return u"Asia"_s; }
    QString regionAmericas() const override { return u"Americas"_s; }
    QString regionEurope() const override { return u"Europe"_s; }
    // Only a count of exactly 1 takes the singular: 1 gives "1 location", while 0 gives "0
    // locations" and 5 gives "5 locations". The number is written without digit grouping, so 1200
    // gives "1200 locations". The parentheses are needed because + binds tighter than == and ?:,
    // so without them the sum would become part of the condition.
    QString nodesAvailable(int count) const override
    {
        return QString::number(count) + (count == 1 ? u" location"_s : u" locations"_s);
    }
    QString smartFastest() const override { return u"Smart fastest"_s; }
    QString smartFastestHint() const override
    {
        return u"Uses the lowest-latency location and can move if it slows down."_s;
    }
    QString premiumTag() const override { return u"Premium line"_s; }

    // Desktop shell and title bar
    QString navHome() const override { return u"Connect"_s; }
    QString navLocations() const override { return u"Locations"_s; }
    // The status bar has its own shorter wording, without the ellipsis of the home screen:
    // "Connecting" here against "Connecting…" there, and "No network" against "Waiting for
    // network…". A change to one set does not carry over to the other.
    QString statusBarConnected() const override { return u"Connected"_s; }
    QString statusBarConnecting() const override { return u"Connecting"_s; }
    QString statusBarReconnecting() const override { return u"Reconnecting"_s; }
    QString statusBarNoNetwork() const override { return u"No network"_s; }
    QString statusBarSignIn() const override { return u"Sign-in needed"_s; }
    QString statusBarOff() const override { return u"Off"_s; }

    // Tray and quit
    QString quitConfirmTitle() const override { return u"Quit Zarn VPN?"_s; }
    // Spells out that quitting ends both the tunnel and the background process, which sets it
    // apart from leaving Zarn in the tray.
    QString quitConfirmBody() const override
    {
        return u"This disconnects the VPN and closes Zarn completely. It will not keep running in the background."_s;
    }
    QString quitConfirmAction() const override { return u"Quit"_s; }

    // Desktop notifications
    QString noticeConnected(const QString &location) const override { return u"Connected · "_s + location; }
    // Shown beneath noticeConnected(), which puts the location's name after a middle dot: a
    // location called Tokyo gives the title "Connected · Tokyo". An empty name would leave the
    // title ending in the separator.
    QString noticeConnectedBody() const override { return u"Your traffic now goes through the tunnel."_s; }
    // Used both when the tunnel is reconnecting and when it ended in an error, so the title leaves
    // open whether it will return. The body settles that, with either stageReconnecting() or the
    // text for the error code.
    QString noticeDropped() const override { return u"Connection dropped"_s; }
    // Gives the outcome only; the notification's body is the text for the error code and carries
    // the cause.
    QString noticeFailed() const override { return u"Could not connect"_s; }
    QString noticeNoNetwork() const override { return u"Waiting for the network"_s; }
    QString noticeNoNetworkBody() const override
    {
        return u"The tunnel comes back by itself when the network returns."_s;
    }
    QString noticeSignInBody() const override { return u"Open its sign-in page from the app; the tunnel comes back by itself afterwards."_s; }

    // Sign-in screens
    QString tabSignIn() const override { return u"Sign in"_s; }
    QString tabCreate() const override { return u"Create account"_s; }
    QString welcomeBack() const override { return u"Welcome back"_s; }
    QString signInLead() const override { return u"Sign in to connect and manage your plan."_s; }
    QString createTitle() const override { return u"Create your account"_s; }
    QString createLead() const override { return u"One account works on every device. It takes a minute."_s; }
    QString identifierLabel() const override { return u"Email, username or account ID"_s; }
    QString emailLabel() const override { return u"Email address"_s; }
    // example.com is a domain reserved for documentation, so the sample cannot be anybody's real
    // mailbox.
    QString emailHint() const override { return u"you@example.com"_s; }
    QString passwordLabel() const override { return u"Password"_s; }
    QString showPassword() const override { return u"Show password"_s; }
    QString forgotPassword() const override { return u"Forgot password?"_s; }
    QString forgotTitle() const override { return u"Reset password"_s; }
    // The condition "if it exists" keeps the text from confirming that an address has an account.
    // It reads the same for known and unknown addresses, and a rewording should keep that.
    QString forgotLead() const override
    {
        return u"Enter the email on the account. We will send a code if it exists."_s;
    }
    QString sendCode() const override { return u"Send code"_s; }
    QString sendResetCode() const override { return u"Send reset code"_s; }
    QString signInWithId() const override { return u"Sign in with ID"_s; }
    QString idOnlyLead() const override { return u"Enter the account ID. No password."_s; }
    QString accountIdHint() const override
    {
        return u"Sign in with this ID on your other devices. It links them to one account."_s;
    }
    QString emailCodeSignIn() const override { return u"Create an account with an email code"_s; }
    QString otherWays() const override { return u"Other ways"_s; }
    QString backToSignIn() const override { return u"Back to sign in"_s; }
    QString verifyTitle() const override { return u"Enter your code"_s; }
    QString verifySubtitle(const QString &address) const override
    {
        return u"We sent a 6-digit code to "_s + address + u"."_s;
    }
    QString verifyContinue() const override { return u"Continue"_s; }
    // The 10 minutes are fixed text, so they have to be edited by hand if the lifetime of a code
    // changes.
    QString codeExpires() const override
    {
        return u"The code expires in 10 minutes. Check spam if it is not in the inbox."_s;
    }
    QString codeSent() const override { return u"We sent a new code to your email."_s; }
    QString resendCode() const override { return u"Resend code"_s; }
    // Plain seconds with no conversion to minutes: 42 gives "Resend in 42s" and 90 gives "Resend
    // in 90s". Zero would give "Resend in 0s"; resendCode() is the text without a countdown.
    QString resendIn(int seconds) const override
    {
        return u"Resend in "_s + QString::number(seconds) + u"s"_s;
    }
    QString devCodeHint(const QString &code) const override { return u"Demo code: "_s + code; }
    QString emailNotDelivered() const override
    {
        return u"We could not send email from the server. If you already have an account, go back and sign in with your password."_s;
    }
    QString credsTitle() const override { return u"Set up your account"_s; }
    QString credsSubtitle() const override { return u"Choose a username and password to finish."_s; }
    QString usernameLabel() const override { return u"Username"_s; }
    QString usernameHint() const override { return u"Pick a username"_s; }
    // The minimum of 8 is written out here, in resetLead() and in passwordTooShort(), with no
    // shared constant behind them, so all three change together.
    QString passwordHint() const override { return u"At least 8 characters"_s; }
    QString confirmPasswordLabel() const override { return u"Confirm password"_s; }
    QString finish() const override { return u"Finish"_s; }
    QString resetTitle() const override { return u"Choose a new password"_s; }
    QString resetLead() const override { return u"Use at least 8 characters with letters and numbers."_s; }
    QString resetVerifyTitle() const override { return u"Enter the reset code"_s; }
    QString newPasswordLabel() const override { return u"New password"_s; }
    QString saveNewPassword() const override { return u"Save password"_s; }
    QString fillAccountId() const override { return u"Enter the account ID."_s; }
    QString fillAllFields() const override { return u"Enter your account and password."_s; }
    QString invalidEmail() const override { return u"Please enter a valid email address."_s; }
    QString passwordMismatch() const override { return u"Passwords do not match."_s; }
    QString passwordTooShort() const override { return u"Password must be at least 8 characters."_s; }
    // The minimum of 3 appears in this message alone; usernameHint() does not mention it.
    QString usernameTooShort() const override { return u"Username must be at least 3 characters."_s; }
    QString wrongCode() const override { return u"That code is incorrect. Try again."_s; }
    // Names the account and the password together, so the message does not tell which of the two
    // was wrong. wrongCurrentPassword() can be specific, since it speaks of one field only.
    QString wrongPassword() const override { return u"Incorrect account or password."_s; }
    // Easy to confuse with tooManyAttempts(): the wording "Too many attempts" belongs to this
    // method, while that one says "Too many requests". Go by the text and not by the name when
    // choosing between them.
    QString accountLocked() const override
    {
        return u"Too many attempts. Wait a few minutes and try again."_s;
    }
    QString tooManyAttempts() const override { return u"Too many requests. Please wait and try again."_s; }
    // Names no cause, unlike the sign-in messages above it.
    QString signInFailed() const override { return u"Could not sign in. Please try again."_s; }

    // Account screen
    QString accountTitle() const override { return u"Account"_s; }
    QString accountId() const override { return u"Account ID"_s; }
    QString copied() const override { return u"Copied"_s; }
    QString devicesTitle() const override { return u"Paired devices"_s; }
    QString thisDevice() const override { return u"This device"_s; }
    QString unpairDevice() const override { return u"Unpair"_s; }
    QString changePassword() const override { return u"Change password"_s; }
    QString currentPassword() const override { return u"Current password"_s; }
    QString wrongCurrentPassword() const override { return u"Current password is incorrect."_s; }
    QString support() const override { return u"Contact support"_s; }
    QString signOut() const override { return u"Sign out"_s; }

    // Settings screen
    QString settingsTitle() const override { return u"Settings"_s; }
    // The name is appended as it is, with nothing after it, so an empty name would leave "Signed
    // in as " with a trailing space.
    QString settingsWelcome(const QString &name) const override { return u"Signed in as "_s + name; }
    QString sectionConnection() const override { return u"Connection"_s; }
    QString sectionApp() const override { return u"App"_s; }
    QString sectionAccount() const override { return u"Plan and devices"_s; }
    QString sectionSupport() const override { return u"Support"_s; }
    QString sectionAbout() const override { return u"About"_s; }
    QString autoConnect() const override { return u"Auto-connect on launch"_s; }
    QString autoReconnect() const override { return u"Auto-reconnect"_s; }
    QString killSwitch() const override { return u"Kill switch"_s; }
    QString killSwitchHint() const override
    {
        return u"Sandbox the tunnel: if it drops, the PC stays off the open internet."_s;
    }
    // Worded so that switching it on takes traffic out of the tunnel: on keeps Chinese sites on
    // the local network, off sends them through the VPN. Code that reads the setting must not take
    // on to mean more traffic in the tunnel.
    QString chinaDirect() const override { return u"Keep China off Zarn"_s; }
    QString chinaDirectHint() const override
    {
        return u"Chinese sites and apps (WeChat, 盒马, Alipay, …) stay on your local network so they never see a Zarn IP. Turn off to send them through the VPN. Reconnect after changing this."_s;
    }
    QString protocol() const override { return u"Protocol"_s; }
    // startZarnApp() reads this choice before it creates the root view, so a change shows at the
    // next launch and not in the running window.
    QString startMinimized() const override { return u"Start in the tray"_s; }
    QString startMinimizedHint() const override
    {
        return u"Open quietly in the system tray instead of a window."_s;
    }
    // The counterpart of startMinimizedHint() for a desktop without a tray, where the same setting
    // leads to a minimised window on the taskbar.
    QString startMinimizedNoTray() const override
    {
        return u"This desktop has no system tray, so Zarn starts minimised on the taskbar instead."_s;
    }
    QString launchAtLogin() const override { return u"Launch at login"_s; }
    QString launchAtLoginHint() const override { return u"Start Zarn when you sign in to this computer."_s; }
    QString notifications() const override { return u"Notifications"_s; }
    // "In the background" matches TunnelNotices, which stays silent while the window is active. It
    // also reports failed attempts and networks that ask for a sign-in, which this shorter list
    // leaves out.
    QString notificationsHint() const override
    {
        return u"Say when the tunnel connects, drops or waits for the network while Zarn is in the background."_s;
    }
    QString appearance() const override { return u"Appearance"_s; }
    // With this choice ThemeBinding follows the desktop's scheme while the program runs, and uses
    // dark if the desktop reports none.
    QString appearanceSystem() const override { return u"Follow system"_s; }
    QString appearanceLight() const override { return u"Light"_s; }
    QString appearanceDark() const override { return u"Dark"_s; }
    QString language() const override { return u"Language"_s; }
    QString languageSystem() const override { return u"System default"_s; }
    QString contactUs() const override { return u"Contact us"_s; }
    QString contactUsHint() const override { return u"Opens the Zarn website so you can send a message."_s; }
    QString privacyPolicy() const override { return u"Privacy policy"_s; }
    QString termsOfService() const override { return u"Terms of service"_s; }
    QString version() const override { return u"Version"_s; }
    QString checkForUpdate() const override { return u"Check for updates"_s; }
    // The word "Version" is already part of the text, so the argument should be the bare number:
    // "2.1.0" gives "Version 2.1.0 is ready", while "v2.1.0" would give "Version v2.1.0 is ready".
    QString updateAvailable(const QString &version) const override
    {
        return u"Version "_s + version + u" is ready"_s;
    }
    QString updateUpToDate() const override { return u"You're on the latest version"_s; }
    QString updateFailed() const override { return u"Couldn't check for updates. Try again."_s; }
    QString updateOpenDownload() const override { return u"Download update"_s; }
};

} // namespace

// The only way to reach the class from outside, since LEn sits in an unnamed namespace. Callers
// get the base type L and so depend on no particular language.
const L &englishCatalogue()
{
    // Built on the first call, which C++ guarantees happens once even with several threads, and
    // kept until the program exits, so callers may hold on to the reference. The object is const
    // and has no initialiser, so adding a plain member such as an int without a default value
    // would stop this line compiling.
    static const LEn catalogue;
    return catalogue;
}

} // namespace zarn
