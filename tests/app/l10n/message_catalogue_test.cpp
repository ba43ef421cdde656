/*
 * Checks the texts of the message catalogue in each supported language. Messages without a
 * parameter are reached through plainMessageKeys(), whose entries pair a name with a member
 * function pointer that is called on the catalogue lookupL() returns. Messages with a parameter do
 * not fit that table and are listed by hand in formattedKeys(). General tests walk both lists for
 * gaps, stray spaces, missing translations and misplaced parameters, while the data-driven tests
 * compare exact wording. A changed text therefore often needs its row here changed as well.
 */
#include "app/l10n/locale_resolution.h"
#include "app/l10n/message_catalogue.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace zarn;

namespace {

// Searches the table from the start and returns the address of the matching entry, not a copy, so
// the table has to outlive the call. An unknown name gives nullptr, which the caller must check
// before use. With a repeated name the first entry would hide the later one; keysAreNamedOnce()
// rules that out.
const MessageKey *findKey(const QString &name)
{
    for (const MessageKey &key : plainMessageKeys()) {
        if (name == QLatin1String(key.name))
            return &key;
    }
    return nullptr;
}

// A parameterised key, called with a value that cannot be mistaken for the surrounding words.
struct Formatted {
    // Used just to label failures; it is not looked up in any table, so a misspelling here would
    // go unnoticed.
    const char *key;
    // The value as it should read inside the finished message. It repeats the argument in the
    // lambda below, and the two must be changed together.
    QString parameter;
    // A std::function, since the messages take different argument types (a number or a string) and
    // one member pointer type could not hold them all. Each lambda carries its own argument, so
    // the tests need to supply nothing but the catalogue.
    std::function<QString(const L &)> text;
};

// Lists the seven messages that take a parameter. Nothing ties this list to the catalogue: a new
// message of this kind is tested only once it is added here. Keep the parameters free of Cyrillic
// and Han characters, because translationsAreWritten() looks for those in the finished text.
QList<Formatted> formattedKeys()
{
    return {
        {"nodesAvailable", u"4711"_s,
         [](const L &l) {
             // Four digits also show that no grouping separator is put in: "4,711" would not
             // contain "4711", and the count in parametersArePlacedInEveryLanguage() would be 0
             // instead of 1.
             return l.nodesAvailable(4711);
         }},
        {"resendIn", u"57"_s,
         [](const L &l) {
             return l.resendIn(57);
         }},
        // "%1" in user data must come out as typed, not be taken for a placeholder.
        {"verifySubtitle", u"%1.mei+vpn@example.org"_s,
         [](const L &l) {
             // If the finished text went through a second round of substitution, the "%1" inside
             // the address would be replaced and the address would no longer be found whole.
             return l.verifySubtitle(u"%1.mei+vpn@example.org"_s);
         }},
        {"settingsWelcome", u"neo_42"_s,
         [](const L &l) {
             return l.settingsWelcome(u"neo_42"_s);
         }},
        {"updateAvailable", u"0.2.0-rc.1"_s,
         [](const L &l) {
             return l.updateAvailable(u"0.2.0-rc.1"_s);
         }},
        {"devCodeHint", u"604918"_s,
         [](const L &l) {
             return l.devCodeHint(u"604918"_s);
         }},
        {"noticeConnected", u"Zürich-7"_s,
         [](const L &l) {
             // The "ü" shows that a letter outside ASCII survives: UTF-8 bytes read as Latin-1
             // would turn it into two characters, and the name would not match.
             return l.noticeConnected(u"Zürich-7"_s);
         }},
    };
}

} // namespace

// Holds no fields, so the tests depend neither on each other nor on the order in which they run.
// Qt Test calls a "_data" slot before the test of the same name and then runs that test once per
// row; the slots without such a partner run once and loop over languages and keys themselves.
class MessageCatalogueTest : public QObject {
    Q_OBJECT

private slots:
    void everyKeyHasTextInEveryLanguage();
    void keysAreNamedOnce();
    void catalogueOfEachLanguage_data();
    void catalogueOfEachLanguage();
    void unsupportedLanguageIsAnError();
    void documentedTexts_data();
    void documentedTexts();
    void translationsAreWritten();
    void parametersArePlacedInEveryLanguage();
    void parameterForms_data();
    void parameterForms();
};

// Goes through every plain key in every supported language. The first failing check leaves the
// slot, so one run reports one bad text, named by language and key. Messages with a parameter are
// not reached here; parametersArePlacedInEveryLanguage() checks that those hold more than the bare
// value.
void MessageCatalogueTest::everyKeyHasTextInEveryLanguage()
{
    for (const QString &language : supportedLocales()) {
        const L &catalogue = lookupL(language);
        for (const MessageKey &key : plainMessageKeys()) {
            // The inner parentheses are needed: a function call binds tighter than ".*", so
            // without them the member pointer itself would be called.
            const QString text = (catalogue.*key.text)();
            QVERIFY2(!text.isEmpty(), qPrintable(language + u' ' + QLatin1String(key.name)));
            // trimmed() strips tabs and line breaks as well as spaces, so a text that ends in a
            // newline fails too.
            QVERIFY2(text == text.trimmed(), qPrintable(language + u' ' + QLatin1String(key.name)));
        }
    }
}

// Guards the table that the other tests rely on. A set keeps one copy of each name, so a repeated
// name makes it smaller than the table: with 172 entries and one name used twice, the first
// comparison passes and the second sees 171.
void MessageCatalogueTest::keysAreNamedOnce()
{
    QSet<QString> names;
    for (const MessageKey &key : plainMessageKeys())
        names.insert(QLatin1String(key.name));
    // 179 keys, seven of them with a parameter.
    QCOMPARE(plainMessageKeys().size(), 172u);
    // Adding or removing a plain key means changing both numbers, and the total in the comment
    // above with them.
    QCOMPARE(names.size(), 172);
}

// The first five rows ask for a language by its own code. The last three go through normalisation
// first: "zh-Hant-TW" drops script and country to reach "zh", and "FR" is lowered to "fr".
void MessageCatalogueTest::catalogueOfEachLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << u"en"_s << u"en"_s;
    QTest::newRow("es") << u"es"_s << u"es"_s;
    QTest::newRow("fr") << u"fr"_s << u"fr"_s;
    QTest::newRow("ru") << u"ru"_s << u"ru"_s;
    QTest::newRow("zh") << u"zh"_s << u"zh"_s;
    QTest::newRow("country ignored") << u"ru_RU"_s << u"ru"_s;
    QTest::newRow("script and country ignored") << u"zh-Hant-TW"_s << u"zh"_s;
    QTest::newRow("upper case") << u"FR"_s << u"fr"_s;
}

void MessageCatalogueTest::catalogueOfEachLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    QCOMPARE(lookupL(locale).languageCode(), language);
    // Compares addresses, not contents: both names must lead to the same catalogue object. A
    // lookup that built a new catalogue for each spelling would pass the line above and fail here.
    QCOMPARE(&lookupL(locale), &lookupL(language));
}

// Unlike resolveLocale(), which falls back to English, lookupL() throws for a language it does not
// have. A caller with an arbitrary locale therefore has to resolve it first and look up the
// result.
void MessageCatalogueTest::unsupportedLanguageIsAnError()
{
    for (const QString &locale : {u"de_DE"_s, u"iw"_s, u""_s}) {
        try {
            lookupL(locale);
            // Reached only when the lookup did not throw. By default QFAIL records the failure and
            // returns from the slot, so the handler below does not swallow it.
            QFAIL(qPrintable(u"no error for "_s + locale));
        } catch (const std::invalid_argument &error) {
            // The message must quote the locale just as it was passed in: "de_DE" and not "de",
            // "iw" and not the "he" it stands for. Other exception types are not caught here and
            // do not count as the expected error.
            QVERIFY2(QString::fromUtf8(error.what()).contains(u'"' + locale + u'"'), error.what());
        }
    }
}

// The wording the product documents for its screens, and the rows given in all five languages.
void MessageCatalogueTest::documentedTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    // Names each row after its language and key, such as "en statusConnected", so a failure shows
    // at once which text differs. Language and key are plain ASCII and may go through
    // fromLatin1(); the text comes as a QString because many rows hold characters that Latin-1
    // lacks.
    const auto row = [](const char *language, const char *key, const QString &text) {
        QTest::addRow("%s %s", language, key)
            << QString::fromLatin1(language) << QString::fromLatin1(key) << text;
    };
    row("en", "statusConnected", u"Securely connected"_s);
    // The comparison is exact, and the ellipsis is the single character "…". Three full stops
    // would look much the same and fail.
    row("en", "statusConnecting", u"Connecting…"_s);
    row("en", "statusDisconnected", u"Not connected"_s);
    row("en", "statusDisconnecting", u"Disconnecting…"_s);
    row("en", "stageSelecting", u"Choosing the best route…"_s);
    row("en", "stageHandshake", u"Handshaking…"_s);
    row("en", "stageEncrypting", u"Encrypting…"_s);
    row("en", "tagline", u"Quiet connection. Direct routes."_s);
    row("en", "zarnSecure", u"ZARN SECURE"_s);
    row("en", "tapToConnect", u"Tap to connect"_s);
    row("en", "tapToDisconnect", u"Tap to disconnect"_s);
    row("en", "sessionDuration", u"Session time"_s);
    // A product label that is the same in Chinese and Russian, which is why
    // translationsAreWritten() lists this key among its exceptions.
    row("en", "protocolName", u"Hysteria 2"_s);
    row("en", "download", u"Download"_s);
    row("en", "upload", u"Upload"_s);
    row("en", "latency", u"Latency"_s);
    row("en", "latencyGreat", u"Excellent"_s);
    row("en", "errConnect", u"Could not connect. We will try another route."_s);
    row("en", "errNeedAdmin",
        u"Zarn needs administrator rights. Close it and open it again, then choose Yes."_s);
    row("en", "errNoPlugin", u"The tunnel engine is missing from this install."_s);
    row("en", "errTunBusy",
        u"Another VPN is holding the network adapter. Close other VPN apps and try again."_s);
    row("en", "errUnreachable", u"No location answered from your network. Try another location."_s);
    row("en", "noLiveLocations", u"No locations yet. Your plan is active once the fleet is assigned."_s);
    row("en", "networkError", u"Can't reach the server. Check your connection and try again."_s);
    row("en", "vpnHelpTitle", u"Private tunnel"_s);
    row("en", "vpnHelpBody",
        u"Windows may ask for administrator access so Zarn can create a private tunnel. We do not log your browsing."_s);
    row("en", "vpnHelpConfirm", u"Continue"_s);
    row("en", "cancel", u"Cancel"_s);
    row("en", "modeGlobal", u"Routing mode"_s);
    row("en", "modeGlobalHint", u"Chinese sites stay on your network. Everything else uses the VPN."_s);
    row("en", "modeSmart", u"Smart routing"_s);
    row("en", "modeSmartHint", u"Uses the fastest location. Turn this off to stay on the one you picked."_s);
    row("en", "modeFixed", u"Fixed IP"_s);
    row("en", "modeFixedHint", u"Stay on this location. The IP does not jump to another country."_s);
    row("en", "modeGhost", u"Ghost"_s);
    row("en", "modeGhostHint", u"Adds a second location on the path. This is slower."_s);
    row("en", "locationsTitle", u"Locations"_s);
    row("en", "filterAll", u"All"_s);
    row("en", "filterLowLatency", u"Low latency"_s);
    row("en", "filterStreaming", u"Streaming"_s);
    row("en", "filterPremium", u"Premium"_s);
    row("en", "filterGaming", u"Gaming"_s);
    row("en", "savedRoutes", u"Saved"_s);
    row("en", "regionAsia", u"Asia"_s);
    row("en", "regionAmericas", u"Americas"_s);
    row("en", "regionEurope", u"Europe"_s);
    row("en", "smartFastest", u"Smart fastest"_s);
    row("en", "smartFastestHint", u"Uses the lowest-latency location and can move if it slows down."_s);
    row("en", "premiumTag", u"Premium line"_s);
    // Key names describe the place in the interface, not the wording: navHome reads "Connect".
    // Look a text up by its key rather than guess the key from the text.
    row("en", "navHome", u"Connect"_s);
    // The same wording as locationsTitle. Texts may repeat between keys, since keysAreNamedOnce()
    // requires only the names to differ.
    row("en", "navLocations", u"Locations"_s);
    row("en", "navAccount", u"Account"_s);
    row("en", "navSettings", u"Settings"_s);
    row("en", "statusBarConnected", u"Connected"_s);
    row("en", "statusBarConnecting", u"Connecting"_s);
    row("en", "statusBarOff", u"Off"_s);
    row("en", "quitConfirmTitle", u"Quit Zarn VPN?"_s);
    row("en", "quitConfirmBody",
        u"This disconnects the VPN and closes Zarn completely. It will not keep running in the background."_s);
    row("en", "quitConfirmAction", u"Quit"_s);
    row("en", "tabSignIn", u"Sign in"_s);
    row("en", "tabCreate", u"Create account"_s);
    row("en", "welcomeBack", u"Welcome back"_s);
    row("en", "signInLead", u"Sign in to connect and manage your plan."_s);
    row("en", "createTitle", u"Create your account"_s);
    row("en", "createLead", u"One account works on every device. It takes a minute."_s);
    row("en", "identifierLabel", u"Email, username or account ID"_s);
    row("en", "emailLabel", u"Email address"_s);
    row("en", "passwordLabel", u"Password"_s);
    row("en", "showPassword", u"Show password"_s);
    row("en", "forgotPassword", u"Forgot password?"_s);
    row("en", "forgotTitle", u"Reset password"_s);
    row("en", "forgotLead", u"Enter the email on the account. We will send a code if it exists."_s);
    row("en", "sendCode", u"Send code"_s);
    row("en", "sendResetCode", u"Send reset code"_s);
    row("en", "signInWithId", u"Sign in with ID"_s);
    row("en", "idOnlyLead", u"Enter the account ID. No password."_s);
    row("en", "accountIdHint",
        u"Sign in with this ID on your other devices. It links them to one account."_s);
    row("en", "emailCodeSignIn", u"Create an account with an email code"_s);
    row("en", "otherWays", u"Other ways"_s);
    row("en", "backToSignIn", u"Back to sign in"_s);
    row("en", "verifyTitle", u"Enter your code"_s);
    row("en", "verifyContinue", u"Continue"_s);
    // The ten minutes are fixed wording, not a parameter. If the lifetime of a code changes, the
    // catalogue text and this row have to be edited by hand.
    row("en", "codeExpires", u"The code expires in 10 minutes. Check spam if it is not in the inbox."_s);
    row("en", "codeSent", u"We sent a new code to your email."_s);
    row("en", "resendCode", u"Resend code"_s);
    row("en", "emailNotDelivered",
        u"We could not send email from the server. If you already have an account, go back and sign in with your password."_s);
    row("en", "credsTitle", u"Set up your account"_s);
    row("en", "credsSubtitle", u"Choose a username and password to finish."_s);
    row("en", "usernameLabel", u"Username"_s);
    row("en", "usernameHint", u"Pick a username"_s);
    // The minimum of 8 is written out in this text, in resetLead and in passwordTooShort, the last
    // of these pinned in all five languages below. No test here compares it with the limit that
    // the program enforces, so a new limit means changing all of those rows.
    row("en", "passwordHint", u"At least 8 characters"_s);
    row("en", "confirmPasswordLabel", u"Confirm password"_s);
    row("en", "finish", u"Finish"_s);
    row("en", "resetTitle", u"Choose a new password"_s);
    row("en", "resetLead", u"Use at least 8 characters with letters and numbers."_s);
    row("en", "resetVerifyTitle", u"Enter the reset code"_s);
    row("en", "newPasswordLabel", u"New password"_s);
    row("en", "saveNewPassword", u"Save password"_s);
    row("en", "fillAccountId", u"Enter the account ID."_s);
    row("en", "fillAllFields", u"Enter your account and password."_s);
    row("en", "invalidEmail", u"Please enter a valid email address."_s);
    row("en", "passwordMismatch", u"Passwords do not match."_s);
    row("en", "passwordTooShort", u"Password must be at least 8 characters."_s);
    row("en", "usernameTooShort", u"Username must be at least 3 characters."_s);
    row("en", "wrongCode", u"That code is incorrect. Try again."_s);
    row("en", "wrongPassword", u"Incorrect account or password."_s);
    row("en", "accountLocked", u"Too many attempts. Wait a few minutes and try again."_s);
    row("en", "tooManyAttempts", u"Too many requests. Please wait and try again."_s);
    row("en", "signInFailed", u"Could not sign in. Please try again."_s);
    row("en", "accountTitle", u"Account"_s);
    row("en", "accountId", u"Account ID"_s);
    row("en", "copied", u"Copied"_s);
    row("en", "devicesTitle", u"Paired devices"_s);
    row("en", "thisDevice", u"This device"_s);
    row("en", "unpairDevice", u"Unpair"_s);
    row("en", "changePassword", u"Change password"_s);
    row("en", "currentPassword", u"Current password"_s);
    row("en", "wrongCurrentPassword", u"Current password is incorrect."_s);
    row("en", "support", u"Contact support"_s);
    row("en", "signOut", u"Sign out"_s);
    row("en", "settingsTitle", u"Settings"_s);
    row("en", "sectionConnection", u"Connection"_s);
    row("en", "sectionApp", u"App"_s);
    row("en", "sectionAccount", u"Plan and devices"_s);
    row("en", "sectionSupport", u"Support"_s);
    row("en", "sectionAbout", u"About"_s);
    row("en", "autoConnect", u"Auto-connect on launch"_s);
    row("en", "autoReconnect", u"Auto-reconnect"_s);
    row("en", "killSwitch", u"Kill switch"_s);
    row("en", "killSwitchHint", u"Sandbox the tunnel: if it drops, the PC stays off the open internet."_s);
    row("en", "chinaDirect", u"Keep China off Zarn"_s);
    // An English text with Chinese characters in it. That is no conflict with
    // translationsAreWritten(), which looks at the Russian and Chinese catalogues only.
    row("en", "chinaDirectHint",
        u"Chinese sites and apps (WeChat, 盒马, Alipay, …) stay on your local network so they never see a Zarn IP. Turn off to send them through the VPN. Reconnect after changing this."_s);
    row("en", "protocol", u"Protocol"_s);
    row("en", "startMinimized", u"Start in the tray"_s);
    row("en", "startMinimizedHint", u"Open quietly in the system tray instead of a window."_s);
    row("en", "appearance", u"Appearance"_s);
    row("en", "appearanceSystem", u"Follow system"_s);
    row("en", "appearanceLight", u"Light"_s);
    row("en", "appearanceDark", u"Dark"_s);
    row("en", "language", u"Language"_s);
    row("en", "languageSystem", u"System default"_s);
    row("en", "contactUs", u"Contact us"_s);
    row("en", "contactUsHint", u"Opens the Zarn website so you can send a message."_s);
    row("en", "privacyPolicy", u"Privacy policy"_s);
    row("en", "termsOfService", u"Terms of service"_s);
    row("en", "version", u"Version"_s);
    row("en", "checkForUpdate", u"Check for updates"_s);
    row("en", "updateUpToDate", u"You're on the latest version"_s);
    row("en", "updateFailed", u"Couldn't check for updates. Try again."_s);
    row("en", "updateOpenDownload", u"Download update"_s);
    // From here on the rows pin a selection of keys in the other languages. They matter most for
    // Spanish and French: those use the Latin alphabet, so the script check cannot notice a plain
    // text left in English, and an exact row is what would show it. Plain keys without a row are
    // still checked for being present and trimmed.
    row("es", "statusConnected", u"Conectado de forma segura"_s);
    row("fr", "statusConnected", u"Connecté en toute sécurité"_s);
    row("ru", "statusConnected", u"Безопасно подключено"_s);
    row("zh", "statusConnected", u"已安全连接"_s);
    row("es", "statusConnecting", u"Conectando…"_s);
    row("fr", "statusConnecting", u"Connexion…"_s);
    row("ru", "statusConnecting", u"Подключение…"_s);
    row("zh", "statusConnecting", u"正在连接…"_s);
    row("es", "statusDisconnected", u"Sin conexión"_s);
    row("fr", "statusDisconnected", u"Non connecté"_s);
    row("ru", "statusDisconnected", u"Не подключено"_s);
    row("zh", "statusDisconnected", u"未连接"_s);
    row("es", "statusDisconnecting", u"Desconectando…"_s);
    row("fr", "statusDisconnecting", u"Déconnexion…"_s);
    row("ru", "statusDisconnecting", u"Отключение…"_s);
    row("zh", "statusDisconnecting", u"正在断开…"_s);
    row("es", "stageSelecting", u"Eligiendo la mejor ruta…"_s);
    row("fr", "stageSelecting", u"Choix de la meilleure route…"_s);
    row("ru", "stageSelecting", u"Выбираем лучший маршрут…"_s);
    row("zh", "stageSelecting", u"正在选择最佳线路…"_s);
    row("es", "stageHandshake", u"Estableciendo conexión…"_s);
    row("fr", "stageHandshake", u"Établissement de la connexion…"_s);
    row("ru", "stageHandshake", u"Устанавливаем соединение…"_s);
    row("zh", "stageHandshake", u"正在握手…"_s);
    row("es", "stageEncrypting", u"Cifrando…"_s);
    row("fr", "stageEncrypting", u"Chiffrement…"_s);
    row("ru", "stageEncrypting", u"Шифрование…"_s);
    row("zh", "stageEncrypting", u"正在加密…"_s);
    // The status bar texts have keys of their own and differ from the main status: here
    // "Conectando" has no ellipsis, while statusConnecting reads "Conectando…".
    row("es", "statusBarConnected", u"Conectado"_s);
    row("fr", "statusBarConnected", u"Connecté"_s);
    row("ru", "statusBarConnected", u"Подключено"_s);
    row("zh", "statusBarConnected", u"已连接"_s);
    row("es", "statusBarConnecting", u"Conectando"_s);
    row("fr", "statusBarConnecting", u"Connexion"_s);
    row("ru", "statusBarConnecting", u"Подключение"_s);
    row("zh", "statusBarConnecting", u"连接中"_s);
    row("es", "statusBarOff", u"Apagado"_s);
    row("fr", "statusBarOff", u"Arrêt"_s);
    row("ru", "statusBarOff", u"Выкл."_s);
    // Chinese uses one wording for statusBarOff and statusDisconnected, while the other four
    // languages tell them apart, as Spanish does with "Apagado" and "Sin conexión".
    row("zh", "statusBarOff", u"未连接"_s);
    row("es", "tapToConnect", u"Toca para conectar"_s);
    row("fr", "tapToConnect", u"Appuyez pour connecter"_s);
    row("ru", "tapToConnect", u"Нажмите, чтобы подключиться"_s);
    row("zh", "tapToConnect", u"点击连接"_s);
    row("es", "tapToDisconnect", u"Toca para desconectar"_s);
    row("fr", "tapToDisconnect", u"Appuyez pour déconnecter"_s);
    row("ru", "tapToDisconnect", u"Нажмите, чтобы отключиться"_s);
    row("zh", "tapToDisconnect", u"点击断开"_s);
    row("es", "errConnect", u"No se pudo conectar. Probaremos otra ruta."_s);
    // The English sentence is the expected French text, and the Russian one in the next row.
    // Translating such a text means changing its row here and, for Russian, also taking the key
    // out of russianInEnglish below.
    row("fr", "errConnect", u"Could not connect. We will try another route."_s);
    row("ru", "errConnect", u"Could not connect. We will try another route."_s);
    row("zh", "errConnect", u"连接失败，将尝试其他线路。"_s);
    row("es", "errNeedAdmin",
        u"Zarn necesita permisos de administrador. Ciérrala, ábrela de nuevo y elige Sí."_s);
    row("fr", "errNeedAdmin",
        u"Zarn a besoin des droits administrateur. Fermez-la, rouvrez-la et choisissez Oui."_s);
    row("ru", "errNeedAdmin",
        u"Zarn нужны права администратора. Закройте и снова откройте приложение, затем выберите «Да»."_s);
    // The quotation marks around 是 are the curly pair and need no escaping; a straight one would
    // end the literal.
    row("zh", "errNeedAdmin", u"Zarn 需要管理员权限。请关闭后重新打开，并选择“是”。"_s);
    row("es", "errNoPlugin", u"Falta el motor del túnel en esta instalación."_s);
    row("fr", "errNoPlugin", u"The tunnel engine is missing from this install."_s);
    row("ru", "errNoPlugin", u"The tunnel engine is missing from this install."_s);
    row("zh", "errNoPlugin", u"此安装缺少隧道引擎。"_s);
    row("es", "errTunBusy",
        u"Otra VPN está usando el adaptador de red. Cierra otras apps de VPN e inténtalo de nuevo."_s);
    row("fr", "errTunBusy",
        u"Un autre VPN occupe la carte réseau. Fermez les autres applications VPN et réessayez."_s);
    row("ru", "errTunBusy",
        u"Сетевой адаптер занят другим VPN. Закройте другие VPN-приложения и повторите попытку."_s);
    row("zh", "errTunBusy", u"另一个 VPN 正占用网卡。请关闭其他 VPN 应用后重试。"_s);
    row("es", "errUnreachable", u"Ninguna ubicación respondió desde tu red. Prueba otra ubicación."_s);
    row("fr", "errUnreachable", u"Aucun emplacement n'a répondu depuis votre réseau. Essayez-en un autre."_s);
    row("ru", "errUnreachable", u"Ни одна локация не ответила из вашей сети. Попробуйте другую."_s);
    row("zh", "errUnreachable", u"当前网络无法连到任何线路。请换一个位置再试。"_s);
    row("es", "noLiveLocations", u"Aún no hay ubicaciones. Aparecen cuando la flota está asignada."_s);
    // This apostrophe is the curly ’, whereas errUnreachable in French has a straight one. Both
    // rows match character by character, so evening out the punctuation in the catalogue breaks a
    // row.
    row("fr", "noLiveLocations", u"Aucun nœud pour l’instant. Ils arrivent une fois la flotte assignée."_s);
    row("ru", "noLiveLocations", u"Локаций пока нет. Они появятся после назначения флота."_s);
    row("zh", "noLiveLocations", u"暂无可用节点。套餐激活后会下发节点。"_s);
    row("es", "networkError", u"No se puede llegar al servidor. Revisa la conexión e inténtalo de nuevo."_s);
    row("fr", "networkError", u"Can't reach the server. Check your connection and try again."_s);
    row("ru", "networkError", u"Can't reach the server. Check your connection and try again."_s);
    row("zh", "networkError", u"无法连接服务器，请检查网络后重试。"_s);
    row("es", "vpnHelpTitle", u"Túnel privado"_s);
    row("fr", "vpnHelpTitle", u"Private tunnel"_s);
    row("ru", "vpnHelpTitle", u"Private tunnel"_s);
    row("zh", "vpnHelpTitle", u"专用隧道"_s);
    // Where the system asks for a password (Linux), the note says so; French and Russian keep the
    // note in English, as they do on Windows.
    row("en", "vpnHelpBodyPassword",
        u"Your system may ask for an administrator password so Zarn can create a private tunnel. We do not log your browsing."_s);
    row("ru", "vpnHelpBodyPassword",
        u"Your system may ask for an administrator password so Zarn can create a private tunnel. We do not log your browsing."_s);
    // messageRole is pinned in Chinese and Russian only. In the other languages just the general
    // check for a present, trimmed text applies.
    row("zh", "messageRole", u"消息"_s);
    row("ru", "messageRole", u"сообщение"_s);
    row("zh", "vpnHelpBodyPassword", u"系统可能要求输入管理员密码，以便创建专用隧道。我们不会记录你的浏览内容。"_s);
    row("es", "vpnHelpBody",
        u"Windows puede pedir acceso de administrador para que Zarn cree un túnel privado. No registramos tu navegación."_s);
    row("fr", "vpnHelpBody",
        u"Windows may ask for administrator access so Zarn can create a private tunnel. We do not log your browsing."_s);
    row("ru", "vpnHelpBody",
        u"Windows may ask for administrator access so Zarn can create a private tunnel. We do not log your browsing."_s);
    row("zh", "vpnHelpBody", u"Windows 可能要求管理员权限，以便创建专用隧道。我们不会记录你的浏览内容。"_s);
    row("es", "vpnHelpConfirm", u"Continuar"_s);
    row("fr", "vpnHelpConfirm", u"Continue"_s);
    row("ru", "vpnHelpConfirm", u"Continue"_s);
    row("zh", "vpnHelpConfirm", u"继续"_s);
    row("es", "cancel", u"Cancelar"_s);
    row("fr", "cancel", u"Annuler"_s);
    row("ru", "cancel", u"Отмена"_s);
    row("zh", "cancel", u"取消"_s);
    row("es", "quitConfirmTitle", u"¿Salir de Zarn VPN?"_s);
    // The space before the question mark is part of the expected French text.
    row("fr", "quitConfirmTitle", u"Quitter Zarn VPN ?"_s);
    row("ru", "quitConfirmTitle", u"Выйти из Zarn VPN?"_s);
    // The question mark is the full-width "？", not the ASCII one, as elsewhere in the Chinese
    // rows.
    row("zh", "quitConfirmTitle", u"退出 Zarn VPN？"_s);
    row("es", "quitConfirmBody",
        u"Se desconectará la VPN y se cerrará Zarn por completo. No seguirá en segundo plano."_s);
    row("fr", "quitConfirmBody",
        u"Cela déconnecte le VPN et ferme Zarn complètement. Il ne restera pas en arrière-plan."_s);
    row("ru", "quitConfirmBody", u"VPN будет отключён, и Zarn закроется полностью — без работы в фоне."_s);
    row("zh", "quitConfirmBody", u"将断开 VPN 并完全退出，不会在后台继续运行。"_s);
    row("es", "quitConfirmAction", u"Salir"_s);
    row("fr", "quitConfirmAction", u"Quitter"_s);
    row("ru", "quitConfirmAction", u"Выйти"_s);
    row("zh", "quitConfirmAction", u"退出"_s);
    row("es", "wrongCode", u"El código es incorrecto. Inténtalo de nuevo."_s);
    row("fr", "wrongCode", u"Ce code est incorrect. Réessayez."_s);
    row("ru", "wrongCode", u"Неверный код. Попробуйте ещё раз."_s);
    row("zh", "wrongCode", u"验证码错误，请重试。"_s);
    row("es", "wrongPassword", u"Cuenta o contraseña incorrecta."_s);
    row("fr", "wrongPassword", u"Incorrect account or password."_s);
    row("ru", "wrongPassword", u"Incorrect account or password."_s);
    row("zh", "wrongPassword", u"账户或密码不正确。"_s);
    row("es", "signInFailed", u"No se pudo iniciar sesión. Inténtalo de nuevo."_s);
    row("fr", "signInFailed", u"Could not sign in. Please try again."_s);
    row("ru", "signInFailed", u"Could not sign in. Please try again."_s);
    row("zh", "signInFailed", u"无法登录，请再试一次。"_s);
    row("es", "invalidEmail", u"Introduce un correo válido."_s);
    row("fr", "invalidEmail", u"Veuillez saisir un e-mail valide."_s);
    row("ru", "invalidEmail", u"Введите корректный адрес почты."_s);
    row("zh", "invalidEmail", u"请输入有效的邮箱地址。"_s);
    row("es", "passwordMismatch", u"Las contraseñas no coinciden."_s);
    row("fr", "passwordMismatch", u"Les mots de passe ne correspondent pas."_s);
    row("ru", "passwordMismatch", u"Пароли не совпадают."_s);
    row("zh", "passwordMismatch", u"两次密码不一致。"_s);
    row("es", "passwordTooShort", u"La contraseña debe tener al menos 8 caracteres."_s);
    row("fr", "passwordTooShort", u"Le mot de passe doit comporter au moins 8 caractères."_s);
    row("ru", "passwordTooShort", u"Пароль должен быть не короче 8 символов."_s);
    row("zh", "passwordTooShort", u"密码至少需要 8 个字符。"_s);
}

// Takes a row such as "es cancel", finds the entry named "cancel", calls its function on the
// Spanish catalogue and expects "Cancelar". Only messages without a parameter can be tested this
// way; the others have their exact wording checked in parameterForms().
void MessageCatalogueTest::documentedTexts()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, text);
    const MessageKey *entry = findKey(key);
    // Has to come before the next line, which dereferences the entry. A misspelt key in a row then
    // fails with its name instead of crashing the test program.
    QVERIFY2(entry, qPrintable(key));
    // "->" binds tighter than ".*", so the member pointer is read from the entry first and then
    // applied to the catalogue.
    QCOMPARE((lookupL(language).*entry->text)(), text);
}

// A text left in English (or pasted into the wrong language) shows up as a text without the language's
// script. The exceptions are brand labels, the example address and the rows that knowingly keep English.
void MessageCatalogueTest::translationsAreWritten()
{
    // These keys are skipped in both languages.
    const QSet<QString> brands{u"zarnSecure"_s, u"protocolName"_s, u"emailHint"_s};
    // Listed keys are not checked at all, so a key left here after its translation would hide a
    // later slip back to English. Nine of the eleven have their English wording pinned for Russian
    // in documentedTexts_data(); verifyContinue and killSwitch do not.
    const QSet<QString> russianInEnglish{
        u"errConnect"_s,     u"errNoPlugin"_s,    u"networkError"_s,  u"vpnHelpTitle"_s, u"vpnHelpBody"_s,
        u"vpnHelpBodyPassword"_s,
        u"vpnHelpConfirm"_s, u"verifyContinue"_s, u"wrongPassword"_s, u"signInFailed"_s, u"killSwitch"_s};
    // Holds Russian and Chinese only. English, Spanish and French share the Latin script, so a
    // pattern of this kind could not tell one from another.
    const struct {
        const char *language;
        // One matching character anywhere is enough, so a text may mix in names such as "VPN" or
        // "Zarn". It also means that a half-translated text passes.
        QRegularExpression script;
        QSet<QString> exceptions;
    } checks[] = {
        {"ru", QRegularExpression(u"\\p{Cyrillic}"_s), brands + russianInEnglish},
        {"zh", QRegularExpression(u"\\p{Han}"_s), brands},
    };
    for (const auto &check : checks) {
        const L &catalogue = lookupL(QLatin1String(check.language));
        for (const MessageKey &key : plainMessageKeys()) {
            if (check.exceptions.contains(QLatin1String(key.name)))
                continue;
            const QString text = (catalogue.*key.text)();
            // A failure shows the language and the text itself but not the key, so search the
            // catalogue for the wording.
            QVERIFY2(text.contains(check.script), qPrintable(QLatin1String(check.language) + u' ' + text));
        }
        // No exceptions apply to these messages. The sample parameters consist of Latin letters,
        // digits and punctuation, so a match can come only from the translated words around them.
        for (const Formatted &formatted : formattedKeys()) {
            const QString text = formatted.text(catalogue);
            QVERIFY2(text.contains(check.script), qPrintable(QLatin1String(check.language) + u' ' + text));
        }
    }
}

// Formats each message with its sample value and looks for that value in the result, in every
// supported language. It checks that the value is there, not that the wording or the grammatical
// number is right; parameterForms() does that for chosen cases.
void MessageCatalogueTest::parametersArePlacedInEveryLanguage()
{
    for (const QString &language : supportedLocales()) {
        const L &catalogue = lookupL(language);
        for (const Formatted &formatted : formattedKeys()) {
            const QString text = formatted.text(catalogue);
            // Holds language, key and finished text, so a failure can be understood without
            // running the formatter again.
            const QString where = language + u' ' + QLatin1String(formatted.key) + u": "_s + text;
            // Exactly one: a translation that lost its placeholder gives 0, and one that repeats
            // it gives 2.
            QVERIFY2(text.count(formatted.parameter) == 1, qPrintable(where));
            // A message made of nothing but the value would pass the count above; this requires
            // some wording around it.
            QVERIFY2(text.size() > formatted.parameter.size(), qPrintable(where));
        }
    }
}

// The messages are formatted here, while the table is built, and the rows carry finished strings.
// A formatter that throws would therefore fail in this slot and not in parameterForms().
void MessageCatalogueTest::parameterForms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const L &en = lookupL(u"en"_s);
    const L &zh = lookupL(u"zh"_s);
    // The count takes the word's number in each language.
    const L &es = lookupL(u"es"_s);
    const L &fr = lookupL(u"fr"_s);
    const L &ru = lookupL(u"ru"_s);
    QTest::newRow("en nodesAvailable 1") << en.nodesAvailable(1) << u"1 location"_s;
    // English uses the plural for zero; compare the French row for 0 below, which takes the
    // singular.
    QTest::newRow("en nodesAvailable 0") << en.nodesAvailable(0) << u"0 locations"_s;
    QTest::newRow("es nodesAvailable 1") << es.nodesAvailable(1) << u"1 ubicación"_s;
    QTest::newRow("es nodesAvailable 2") << es.nodesAvailable(2) << u"2 ubicaciones"_s;
    // In French both 0 and 1 take the singular, so a test for "exactly 1" would wrongly give "0
    // emplacements".
    QTest::newRow("fr nodesAvailable 0") << fr.nodesAvailable(0) << u"0 emplacement"_s;
    QTest::newRow("fr nodesAvailable 2") << fr.nodesAvailable(2) << u"2 emplacements"_s;
    // Russian has three forms. Numbers ending in 1 take "локация", those ending in 2 to 4 take
    // "локации", and the rest take "локаций"; numbers ending in 11 to 14 also belong to the last
    // group. The rows cover each form and the exceptions.
    QTest::newRow("ru nodesAvailable 1") << ru.nodesAvailable(1) << u"1 локация"_s;
    QTest::newRow("ru nodesAvailable 3") << ru.nodesAvailable(3) << u"3 локации"_s;
    // The last digit is 1, but 11 % 100 is 11, so the exception wins. 21 ends in 1 as well, yet 21
    // % 100 is 21, and it keeps the singular.
    QTest::newRow("ru nodesAvailable 11") << ru.nodesAvailable(11) << u"11 локаций"_s;
    QTest::newRow("ru nodesAvailable 21") << ru.nodesAvailable(21) << u"21 локация"_s;
    // Shows that the exception looks at the last two digits and not at the whole number: 112 % 100
    // is 12, so the final 2 does not lead to "локации".
    QTest::newRow("ru nodesAvailable 112") << ru.nodesAvailable(112) << u"112 локаций"_s;
    QTest::newRow("ru nodesAvailable 25") << ru.nodesAvailable(25) << u"25 локаций"_s;
    QTest::newRow("en resendIn 30") << en.resendIn(30) << u"Resend in 30s"_s;
    QTest::newRow("en verifySubtitle")
        << en.verifySubtitle(u"ana@example.org"_s) << u"We sent a 6-digit code to ana@example.org."_s;
    QTest::newRow("en settingsWelcome") << en.settingsWelcome(u"ana"_s) << u"Signed in as ana"_s;
    // A null name is accepted and leaves the sentence open, trailing space included. The rule
    // against outer spaces in everyKeyHasTextInEveryLanguage() covers plain keys only.
    QTest::newRow("en settingsWelcome without account")
        << en.settingsWelcome(QString()) << u"Signed in as "_s;
    QTest::newRow("en updateAvailable") << en.updateAvailable(u"0.2.0"_s) << u"Version 0.2.0 is ready"_s;
    QTest::newRow("en devCodeHint") << en.devCodeHint(u"123456"_s) << u"Demo code: 123456"_s;
    // Chinese reads the number first.
    QTest::newRow("zh nodesAvailable 12") << zh.nodesAvailable(12) << u"12 个节点可用"_s;
    // The number opens the sentence here but stands near the end in English, so the message needs
    // a placeholder in each translation; appending the number to a fixed prefix would not do.
    QTest::newRow("zh resendIn 30") << zh.resendIn(30) << u"30 秒后可重发"_s;
}

// Only compares, since the data slot has already done the formatting. A mismatch is reported under
// the row name, such as "ru nodesAvailable 112", which gives language, message and argument.
void MessageCatalogueTest::parameterForms()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// Runs without an application object: the tests only look up catalogues and format strings, and
// need no event loop.
QTEST_APPLESS_MAIN(MessageCatalogueTest)
#include "message_catalogue_test.moc"
