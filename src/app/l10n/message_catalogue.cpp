/*
 * Gives access to the message catalogues in two ways: by locale, and by walking a table of named
 * keys. lookupL reduces a locale to its canonical language code and returns the matching built-in
 * catalogue, throwing when there is none. The table behind plainMessageKeys pairs names with
 * member function pointers of L, so a caller can take a catalogue from lookupL and read the listed
 * texts from it without naming each method. The two parts share no mutable state and may be called
 * in either order.
 */
#include "app/l10n/message_catalogue.h"

#include "app/l10n/catalogues.h"
#include "app/l10n/locale_resolution.h"

#include <array>
#include <stdexcept>

namespace zarn {
namespace {

// Each row holds a key's name and a pointer to the method that returns its text. A pointer to a
// virtual method still dispatches on the object it is called with, so &L::cancel yields the French
// text on the French catalogue and one table serves all languages. Methods that L defines itself,
// such as protocolName and navAccount, fit as well because they have the same signature. One with
// a parameter, such as resendIn(int), does not fit MessageKey::text and would not compile here.
// The name is plain text that the compiler does not check against the pointer, so both halves of a
// row must be changed together.
constexpr auto kPlainKeys = std::to_array<MessageKey>({
    {"statusConnected", &L::statusConnected},
    {"statusConnecting", &L::statusConnecting},
    {"statusDisconnected", &L::statusDisconnected},
    {"statusDisconnecting", &L::statusDisconnecting},
    {"stageSelecting", &L::stageSelecting},
    {"stageHandshake", &L::stageHandshake},
    {"stageEncrypting", &L::stageEncrypting},
    {"tagline", &L::tagline},
    {"zarnSecure", &L::zarnSecure},
    {"tapToConnect", &L::tapToConnect},
    {"tapToDisconnect", &L::tapToDisconnect},
    {"sessionDuration", &L::sessionDuration},
    {"protocolName", &L::protocolName},
    {"download", &L::download},
    {"upload", &L::upload},
    {"latency", &L::latency},
    {"latencyGreat", &L::latencyGreat},
    {"errConnect", &L::errConnect},
    {"errNeedAdmin", &L::errNeedAdmin},
    {"errNoPlugin", &L::errNoPlugin},
    {"errTunBusy", &L::errTunBusy},
    {"errUnreachable", &L::errUnreachable},
    {"noLiveLocations", &L::noLiveLocations},
    {"networkError", &L::networkError},
    {"vpnHelpTitle", &L::vpnHelpTitle},
    {"vpnHelpBody", &L::vpnHelpBody},
    {"vpnHelpBodyPassword", &L::vpnHelpBodyPassword},
    {"messageRole", &L::messageRole},
    {"vpnHelpConfirm", &L::vpnHelpConfirm},
    {"cancel", &L::cancel},
    {"modeGlobal", &L::modeGlobal},
    {"modeGlobalHint", &L::modeGlobalHint},
    {"modeSmart", &L::modeSmart},
    {"modeSmartHint", &L::modeSmartHint},
    {"modeFixed", &L::modeFixed},
    {"modeFixedHint", &L::modeFixedHint},
    {"modeGhost", &L::modeGhost},
    {"modeGhostHint", &L::modeGhostHint},
    {"locationsTitle", &L::locationsTitle},
    {"searchLocations", &L::searchLocations},
    {"filterAll", &L::filterAll},
    {"filterLowLatency", &L::filterLowLatency},
    {"filterStreaming", &L::filterStreaming},
    {"filterPremium", &L::filterPremium},
    {"filterGaming", &L::filterGaming},
    {"savedRoutes", &L::savedRoutes},
    {"regionAsia", &L::regionAsia},
    {"regionAmericas", &L::regionAmericas},
    {"regionEurope", &L::regionEurope},
    {"smartFastest", &L::smartFastest},
    {"smartFastestHint", &L::smartFastestHint},
    {"premiumTag", &L::premiumTag},
    {"navHome", &L::navHome},
    {"navLocations", &L::navLocations},
    {"navAccount", &L::navAccount},
    {"navSettings", &L::navSettings},
    {"statusBarConnected", &L::statusBarConnected},
    {"statusBarConnecting", &L::statusBarConnecting},
    {"statusBarOff", &L::statusBarOff},
    {"quitConfirmTitle", &L::quitConfirmTitle},
    {"quitConfirmBody", &L::quitConfirmBody},
    {"quitConfirmAction", &L::quitConfirmAction},
    {"tabSignIn", &L::tabSignIn},
    {"tabCreate", &L::tabCreate},
    {"welcomeBack", &L::welcomeBack},
    {"signInLead", &L::signInLead},
    {"createTitle", &L::createTitle},
    {"createLead", &L::createLead},
    {"identifierLabel", &L::identifierLabel},
    {"emailLabel", &L::emailLabel},
    {"emailHint", &L::emailHint},
    {"passwordLabel", &L::passwordLabel},
    {"showPassword", &L::showPassword},
    {"forgotPassword", &L::forgotPassword},
    {"forgotTitle", &L::forgotTitle},
    {"forgotLead", &L::forgotLead},
    {"sendCode", &L::sendCode},
    {"sendResetCode", &L::sendResetCode},
    {"signInWithId", &L::signInWithId},
    {"idOnlyLead", &L::idOnlyLead},
    {"accountIdHint", &L::accountIdHint},
    {"emailCodeSignIn", &L::emailCodeSignIn},
    {"otherWays", &L::otherWays},
    {"backToSignIn", &L::backToSignIn},
    {"verifyTitle", &L::verifyTitle},
    {"verifyContinue", &L::verifyContinue},
    {"codeExpires", &L::codeExpires},
    {"codeSent", &L::codeSent},
    {"resendCode", &L::resendCode},
    {"emailNotDelivered", &L::emailNotDelivered},
    {"credsTitle", &L::credsTitle},
    {"credsSubtitle", &L::credsSubtitle},
    {"usernameLabel", &L::usernameLabel},
    {"usernameHint", &L::usernameHint},
    {"passwordHint", &L::passwordHint},
    {"confirmPasswordLabel", &L::confirmPasswordLabel},
    {"finish", &L::finish},
    {"resetTitle", &L::resetTitle},
    {"resetLead", &L::resetLead},
    {"resetVerifyTitle", &L::resetVerifyTitle},
    {"newPasswordLabel", &L::newPasswordLabel},
    {"saveNewPassword", &L::saveNewPassword},
    {"fillAccountId", &L::fillAccountId},
    {"fillAllFields", &L::fillAllFields},
    {"invalidEmail", &L::invalidEmail},
    {"passwordMismatch", &L::passwordMismatch},
    {"passwordTooShort", &L::passwordTooShort},
    {"usernameTooShort", &L::usernameTooShort},
    {"wrongCode", &L::wrongCode},
    {"wrongPassword", &L::wrongPassword},
    {"accountLocked", &L::accountLocked},
    {"tooManyAttempts", &L::tooManyAttempts},
    {"signInFailed", &L::signInFailed},
    {"accountTitle", &L::accountTitle},
    {"accountId", &L::accountId},
    {"copied", &L::copied},
    {"devicesTitle", &L::devicesTitle},
    {"thisDevice", &L::thisDevice},
    {"unpairDevice", &L::unpairDevice},
    {"changePassword", &L::changePassword},
    {"currentPassword", &L::currentPassword},
    {"wrongCurrentPassword", &L::wrongCurrentPassword},
    {"support", &L::support},
    {"signOut", &L::signOut},
    {"settingsTitle", &L::settingsTitle},
    {"sectionConnection", &L::sectionConnection},
    {"sectionApp", &L::sectionApp},
    {"sectionAccount", &L::sectionAccount},
    {"sectionSupport", &L::sectionSupport},
    {"sectionAbout", &L::sectionAbout},
    {"autoConnect", &L::autoConnect},
    {"autoReconnect", &L::autoReconnect},
    {"killSwitch", &L::killSwitch},
    {"killSwitchHint", &L::killSwitchHint},
    {"chinaDirect", &L::chinaDirect},
    {"chinaDirectHint", &L::chinaDirectHint},
    {"protocol", &L::protocol},
    {"startMinimized", &L::startMinimized},
    {"startMinimizedHint", &L::startMinimizedHint},
    {"appearance", &L::appearance},
    {"appearanceSystem", &L::appearanceSystem},
    {"appearanceLight", &L::appearanceLight},
    {"appearanceDark", &L::appearanceDark},
    {"language", &L::language},
    {"languageSystem", &L::languageSystem},
    {"contactUs", &L::contactUs},
    {"contactUsHint", &L::contactUsHint},
    {"privacyPolicy", &L::privacyPolicy},
    {"termsOfService", &L::termsOfService},
    {"version", &L::version},
    {"checkForUpdate", &L::checkForUpdate},
    {"updateUpToDate", &L::updateUpToDate},
    {"updateFailed", &L::updateFailed},
    {"updateOpenDownload", &L::updateOpenDownload},
});

} // namespace

// A caller reads a text with (catalogue.*key.text)(), where the catalogue is any L and the key is
// an element of this span.
std::span<const MessageKey> plainMessageKeys()
{
    // The span only refers to the array and copies nothing. It stays valid after the return
    // because the array has static storage duration, and its length follows the table when rows
    // are added or removed.
    return kPlainKeys;
}

// Callers keep the result as a reference or pointer: L is abstract and its copy operations are
// protected, so a catalogue cannot be copied through this type. What resolveLocale returns can be
// passed straight in, because each code it can produce has a branch below.
const L &lookupL(const QString &locale)
{
    // Uses the same reduction as isSupportedLocale, so the two agree on what a name means:
    // "ZH-Hant-TW" and "zh_TW" both become "zh" before the comparisons.
    const QString code = canonicalLanguageCode(locale);
    // The comparisons are exact and cover the same five codes as supportedLocales. A new language
    // needs a branch here, an entry in that list and a catalogue function.
    if (code == u"en")
        return englishCatalogue();
    if (code == u"es")
        return spanishCatalogue();
    if (code == u"fr")
        return frenchCatalogue();
    if (code == u"ru")
        return russianCatalogue();
    // Unlike resolveLocale, this accepts no longer code that merely begins with "zh": "zha" falls
    // through to the exception.
    if (code == u"zh")
        return chineseCatalogue();
    // There is no fallback to English here; that choice belongs to resolveLocale, and an empty
    // locale also ends up at this point. The message quotes the locale as it was passed in, not
    // the reduced code, so a call with "iw_IL" reports "iw_IL" and not "he".
    throw std::invalid_argument("no message catalogue for locale \"" + locale.toStdString() + '"');
}

} // namespace zarn
