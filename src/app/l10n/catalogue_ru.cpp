// Russian texts. Users are addressed with "вы". A few rows have no Russian wording yet and show the
// English text (some connection errors, the tunnel notice, two sign-in errors).
#include "app/l10n/catalogues.h"

namespace zarn {
namespace {

using namespace Qt::StringLiterals;

// Returns the Russian wording for the screens, notifications and error messages of a desktop VPN
// client, one method per text. Most methods hand back a fixed literal, while a few join a count,
// name, mail address, code, location or version to the words around it. The class adds no fields
// of its own, so its methods can be called in any order and none affects another. Each call yields
// a QString by value, so a text already fetched stays Russian until the caller asks another
// catalogue. The class sits in an unnamed namespace, and russianCatalogue() is the way to its one
// instance.
class LRu final : public L {
public:
    // An ISO 639-1 language code in lowercase, an identifier and not a text to read. It must stay
    // these exact two letters, unlike the rows below, which may be reworded.
    QString languageCode() const override { return u"ru"_s; }

    // Home screen
    QString statusConnected() const override { return u"Безопасно подключено"_s; }
    // The ellipsis marks a state that is still going on, and it is the single character … and not
    // three dots. statusBarConnecting() gives the same word without it, so a change of wording has
    // to be made in both.
    QString statusConnecting() const override { return u"Подключение…"_s; }
    QString statusDisconnected() const override { return u"Не подключено"_s; }
    QString statusDisconnecting() const override { return u"Отключение…"_s; }
    // Here and in stageHandshake() a verb in the "we" form says what the app is doing, while the
    // other progress stages use a noun. Both styles end in an ellipsis because the step is still
    // running.
    QString stageSelecting() const override { return u"Выбираем лучший маршрут…"_s; }
    QString stageHandshake() const override { return u"Устанавливаем соединение…"_s; }
    QString stageEncrypting() const override { return u"Шифрование…"_s; }
    QString stageReconnecting() const override { return u"Переподключение…"_s; }
    QString stageWaitingForNetwork() const override { return u"Ожидание сети…"_s; }
    // The word "сеть" carries the meaning: the sign-in is to the network the computer is on, not
    // to a Zarn account. statusBarSignIn() keeps the word for the same reason, since a bare
    // "войти" would read like tabSignIn().
    QString stageSignInRequired() const override { return u"Эта сеть требует сначала войти"_s; }
    QString openSignInPage() const override { return u"Открыть страницу входа"_s; }
    QString tagline() const override { return u"Тихое соединение. Прямые маршруты."_s; }
    QString zarnSecure() const override { return u"ZARN SECURE"_s; }
    QString tapToConnect() const override { return u"Нажмите, чтобы подключиться"_s; }
    QString tapToDisconnect() const override { return u"Нажмите, чтобы отключиться"_s; }
    QString sessionDuration() const override { return u"Время сеанса"_s; }
    QString download() const override { return u"Получено"_s; }
    QString upload() const override { return u"Отправлено"_s; }
    QString latency() const override { return u"Задержка"_s; }
    QString latencyGreat() const override { return u"Отлично"_s; }
    QString errConnect() const override { return u"Could not connect. We will try another route."_s; }
    // The guillemets around «Да» are ordinary characters inside the literal. Straight double
    // quotes would end the string there unless escaped.
    QString errNeedAdmin() const override
    {
        return u"Zarn нужны права администратора. Закройте и снова откройте приложение, затем выберите «Да»."_s;
    }
    QString errNoPlugin() const override { return u"The tunnel engine is missing from this install."_s; }
    QString errTunBusy() const override
    {
        return u"Сетевой адаптер занят другим VPN. Закройте другие VPN-приложения и повторите попытку."_s;
    }
    // "Ни одна" and the closing "другую" are feminine to agree with "локация". Replacing that noun
    // with a masculine one such as "сервер" means changing both words as well.
    QString errUnreachable() const override
    {
        return u"Ни одна локация не ответила из вашей сети. Попробуйте другую."_s;
    }
    QString noLiveLocations() const override
    {
        return u"Локаций пока нет. Они появятся после назначения флота."_s;
    }
    QString networkError() const override
    {
        return u"Can't reach the server. Check your connection and try again."_s;
    }
    QString vpnHelpTitle() const override { return u"Private tunnel"_s; }
    // One of two alternative bodies for vpnHelpTitle(): this one names Windows and speaks of
    // administrator access, while vpnHelpBodyPassword() names no system and speaks of a password.
    // Both end with the same sentence about logging, so that promise has to be changed in both
    // together.
    QString vpnHelpBody() const override
    {
        return u"Windows may ask for administrator access so Zarn can create a private tunnel. We do not log your browsing."_s;
    }
    QString vpnHelpBodyPassword() const override
    {
        return u"Your system may ask for an administrator password so Zarn can create a private tunnel. We do not log your browsing."_s;
    }
    QString messageRole() const override { return u"сообщение"_s; }
    QString cancel() const override { return u"Отмена"_s; }
    // Go by the text and not the method name when rewording this pair. The label means "routing
    // mode", and the hint describes split traffic: Chinese sites use the user's own network and
    // the rest goes through the VPN.
    QString modeGlobal() const override { return u"Режим маршрутизации"_s; }
    QString modeGlobalHint() const override
    {
        return u"Китайские сайты открываются через вашу сеть, всё остальное — через VPN."_s;
    }
    QString modeSmart() const override { return u"Умная маршрутизация"_s; }
    // Explains both positions of the switch: on, the app picks the fastest location; off, it stays
    // on the user's choice. "Выбранной" has no noun beside it and is feminine because "локацию"
    // came in the sentence before.
    QString modeSmartHint() const override
    {
        return u"Выбирает самую быструю локацию. Отключите, чтобы остаться на выбранной вами."_s;
    }
    QString modeFixed() const override { return u"Фиксированный IP"_s; }
    QString modeFixedHint() const override
    {
        return u"Вы остаётесь на этой локации. IP не перескочит в другую страну."_s;
    }
    QString modeGhost() const override { return u"Призрак"_s; }
    // States the cost along with the effect, since a second location on the path makes the
    // connection slower. A shorter wording should keep both halves.
    QString modeGhostHint() const override
    {
        return u"Добавляет на пути вторую локацию. Соединение будет медленнее."_s;
    }

    // Locations screen
    QString searchLocations() const override { return u"Найти город или страну"_s; }
    QString filterAll() const override { return u"Все"_s; }
    QString filterLowLatency() const override { return u"Низкая задержка"_s; }
    QString filterStreaming() const override { return u"Стриминг"_s; }
    QString filterPremium() const override { return u"Премиум"_s; }
    QString filterGaming() const override { return u"Игры"_s; }
    QString savedRoutes() const override { return u"Избранное"_s; }
    QString regionAsia() const override { return u"Азия"_s; }
    QString regionAmericas() const override { return u"Америка"_s; }
    QString regionEurope() const override { return u"Европа"_s; }
    // Russian picks the noun form by the end of the number, so the count cannot simply be joined
    // to one fixed word. The method takes two remainders, chooses one of three forms and puts the
    // number before it.
    QString nodesAvailable(int count) const override
    {
        // 1, 21, 31 … локация; 2–4, 22–24 … локации; the rest, and 11–14, локаций.
        const int tens = count % 100;
        // The last digit alone cannot tell 1 from 11, which is why the last two digits are kept as
        // well. For 21 the pair is 21 and 1, for 11 it is 11 and 1, and for 111 it is again 11 and
        // 1.
        const int units = count % 10;
        // The 11–14 test has to come first, or 11 would match the units == 1 branch and 12 the 2–4
        // branch. So 112 gives "локаций" while 122 gives "локации". Zero reaches the last branch
        // and gives "0 локаций". A negative count gives a negative or zero remainder, so it lands
        // there too.
        const QString word = tens >= 11 && tens <= 14 ? u"локаций"_s
                             : units == 1             ? u"локация"_s
                             : units >= 2 && units <= 4 ? u"локации"_s
                                                        : u"локаций"_s;
        // QString::number writes plain digits with no grouping, so 1000 stays "1000". The
        // separator is an ordinary space, at which a narrow label may wrap.
        return QString::number(count) + u' ' + word;
    }
    // Feminine because it stands for an unspoken "локация". The "её" and "она" in
    // smartFastestHint() agree with the same noun.
    QString smartFastest() const override { return u"Самая быстрая"_s; }
    QString smartFastestHint() const override
    {
        return u"Использует локацию с наименьшей задержкой и сменит её, если она замедлится."_s;
    }
    QString premiumTag() const override { return u"Премиум-линия"_s; }

    // Desktop shell and title bar
    QString navHome() const override { return u"Подключение"_s; }
    QString navLocations() const override { return u"Локации"_s; }
    QString statusBarConnected() const override { return u"Подключено"_s; }
    // The same word as navHome() and sectionConnection(), but here it names a state in progress
    // and there a place in the app. They are separate methods so that one can be reworded without
    // touching the others.
    QString statusBarConnecting() const override { return u"Подключение"_s; }
    QString statusBarReconnecting() const override { return u"Переподключение"_s; }
    QString statusBarNoNetwork() const override { return u"Нет сети"_s; }
    QString statusBarSignIn() const override { return u"Нужен вход в сеть"_s; }
    QString statusBarOff() const override { return u"Выкл."_s; }

    // Tray and quit
    QString quitConfirmTitle() const override { return u"Выйти из Zarn VPN?"_s; }
    // Says two things the user should know before confirming: the VPN is cut, and the app does not
    // stay in the background. If quitting ever comes to mean hiding in the tray, this text has to
    // change with it.
    QString quitConfirmBody() const override
    {
        return u"VPN будет отключён, и Zarn закроется полностью — без работы в фоне."_s;
    }
    QString quitConfirmAction() const override { return u"Выйти"_s; }

    // Desktop notifications
    QString noticeConnected(const QString &location) const override { return u"Подключено · "_s + location; }
    QString noticeConnectedBody() const override { return u"Ваш трафик теперь идёт через туннель."_s; }
    QString noticeDropped() const override { return u"Соединение прервалось"_s; }
    QString noticeFailed() const override { return u"Не удалось подключиться"_s; }
    QString noticeNoNetwork() const override { return u"Ожидание сети"_s; }
    QString noticeNoNetworkBody() const override { return u"Туннель восстановится сам, когда сеть вернётся."_s; }
    // "Её" stands for "сеть", which this sentence does not name. The text therefore has to appear
    // next to one that does, such as stageSignInRequired(), or the pronoun points at nothing.
    QString noticeSignInBody() const override { return u"Откройте её страницу входа в приложении; затем туннель восстановится сам."_s; }

    // Sign-in screens
    QString tabSignIn() const override { return u"Войти"_s; }
    // The tab uses the infinitive, as button labels here do ("Войти", "Отправить код"), while
    // createTitle() uses the polite imperative because it speaks to the user. Keep that split when
    // adding labels.
    QString tabCreate() const override { return u"Создать аккаунт"_s; }
    QString welcomeBack() const override { return u"С возвращением"_s; }
    QString signInLead() const override { return u"Войдите, чтобы подключаться и управлять тарифом."_s; }
    QString createTitle() const override { return u"Создайте аккаунт"_s; }
    QString createLead() const override { return u"Один аккаунт на всех устройствах. Это займёт минуту."_s; }
    QString identifierLabel() const override { return u"Почта, имя пользователя или ID аккаунта"_s; }
    QString emailLabel() const override { return u"Электронная почта"_s; }
    // A sample that shows the shape of a mail address, on a domain reserved for examples. It is no
    // prose and reads the same in any language.
    QString emailHint() const override { return u"name@example.com"_s; }
    QString passwordLabel() const override { return u"Пароль"_s; }
    QString showPassword() const override { return u"Показать пароль"_s; }
    QString forgotPassword() const override { return u"Забыли пароль?"_s; }
    QString forgotTitle() const override { return u"Сброс пароля"_s; }
    // The wording stays conditional: a code is sent if such an account exists. The user is thus
    // not told whether the address is registered, and a rewording should keep the "если".
    QString forgotLead() const override
    {
        return u"Введите почту, указанную в аккаунте. Если такой аккаунт есть, мы пришлём код."_s;
    }
    QString sendCode() const override { return u"Отправить код"_s; }
    QString sendResetCode() const override { return u"Отправить код для сброса"_s; }
    QString signInWithId() const override { return u"Войти по ID"_s; }
    QString idOnlyLead() const override { return u"Введите ID аккаунта. Пароль не нужен."_s; }
    QString accountIdHint() const override
    {
        return u"Войдите с этим ID на других устройствах — так они привяжутся к одному аккаунту."_s;
    }
    QString emailCodeSignIn() const override { return u"Создать аккаунт по коду из письма"_s; }
    QString otherWays() const override { return u"Другие способы"_s; }
    QString backToSignIn() const override { return u"Назад ко входу"_s; }
    QString verifyTitle() const override { return u"Введите код"_s; }
    // The address is joined between a lead-in that ends in a space and a closing full stop. The
    // digit count in "6-значный" is plain text, so a code of another length needs an edit here.
    QString verifySubtitle(const QString &address) const override
    {
        return u"Мы отправили 6-значный код на "_s + address + u"."_s;
    }
    QString verifyContinue() const override { return u"Continue"_s; }
    // The ten minutes are part of the literal and follow no setting. The noun depends on the
    // number too: 10 takes "минут", but 2 would need "минуты" and 1 "минуту".
    QString codeExpires() const override
    {
        return u"Код действует 10 минут. Если письма нет во входящих, проверьте папку «Спам»."_s;
    }
    QString codeSent() const override { return u"Мы отправили новый код на вашу почту."_s; }
    QString resendCode() const override { return u"Отправить код ещё раз"_s; }
    // The abbreviation "с" fits any number, so no plural choice like the one in nodesAvailable()
    // is needed: 1, 2 and 30 give "1 с", "2 с" and "30 с". Zero is not treated apart and prints "0
    // с".
    QString resendIn(int seconds) const override
    {
        return u"Повторить через "_s + QString::number(seconds) + u" с"_s;
    }
    // The code comes in as a string, so leading zeros survive: "004217" is shown with all six
    // digits.
    QString devCodeHint(const QString &code) const override { return u"Демо-код: "_s + code; }
    QString emailNotDelivered() const override
    {
        return u"Сервер не смог отправить письмо. Если у вас уже есть аккаунт, вернитесь назад и войдите с паролем."_s;
    }
    QString credsTitle() const override { return u"Настройте аккаунт"_s; }
    QString credsSubtitle() const override
    {
        return u"Придумайте имя пользователя и пароль, чтобы завершить."_s;
    }
    QString usernameLabel() const override { return u"Имя пользователя"_s; }
    QString usernameHint() const override { return u"Придумайте имя пользователя"_s; }
    // The minimum of 8 is written out again in resetLead() and passwordTooShort(). A change of the
    // limit has to reach all three, or the hint and the error will disagree.
    QString passwordHint() const override { return u"Не менее 8 символов"_s; }
    QString confirmPasswordLabel() const override { return u"Повторите пароль"_s; }
    QString finish() const override { return u"Готово"_s; }
    QString resetTitle() const override { return u"Придумайте новый пароль"_s; }
    QString resetLead() const override { return u"Не менее 8 символов, буквы и цифры."_s; }
    QString resetVerifyTitle() const override { return u"Введите код для сброса"_s; }
    QString newPasswordLabel() const override { return u"Новый пароль"_s; }
    QString saveNewPassword() const override { return u"Сохранить пароль"_s; }
    // Asks for the ID alone, in step with idOnlyLead(), where no password is wanted.
    // fillAllFields() is the counterpart that asks for both account and password.
    QString fillAccountId() const override { return u"Введите ID аккаунта."_s; }
    QString fillAllFields() const override { return u"Введите аккаунт и пароль."_s; }
    QString invalidEmail() const override { return u"Введите корректный адрес почты."_s; }
    QString passwordMismatch() const override { return u"Пароли не совпадают."_s; }
    QString passwordTooShort() const override { return u"Пароль должен быть не короче 8 символов."_s; }
    // "Короче" takes the genitive, hence "3 символов" here although a plain count of three gives
    // "3 локации" in nodesAvailable(). That method's rule cannot be reused for this sentence.
    QString usernameTooShort() const override
    {
        return u"Имя пользователя должно быть не короче 3 символов."_s;
    }
    QString wrongCode() const override { return u"Неверный код. Попробуйте ещё раз."_s; }
    QString wrongPassword() const override { return u"Incorrect account or password."_s; }
    // Speaks of too many attempts, while tooManyAttempts() speaks of too many requests and asks
    // for a shorter wait. Neither names an exact time, so they hold for different waiting periods.
    QString accountLocked() const override
    {
        return u"Слишком много попыток. Подождите несколько минут и попробуйте снова."_s;
    }
    QString tooManyAttempts() const override
    {
        return u"Слишком много запросов. Подождите немного и попробуйте снова."_s;
    }
    QString signInFailed() const override { return u"Could not sign in. Please try again."_s; }

    // Account screen
    QString accountTitle() const override { return u"Аккаунт"_s; }
    QString accountId() const override { return u"ID аккаунта"_s; }
    QString copied() const override { return u"Скопировано"_s; }
    QString devicesTitle() const override { return u"Привязанные устройства"_s; }
    QString thisDevice() const override { return u"Это устройство"_s; }
    QString unpairDevice() const override { return u"Отвязать"_s; }
    QString changePassword() const override { return u"Сменить пароль"_s; }
    QString currentPassword() const override { return u"Текущий пароль"_s; }
    QString wrongCurrentPassword() const override { return u"Неверный текущий пароль."_s; }
    QString support() const override { return u"Написать в поддержку"_s; }
    // Names the account because a bare "Выйти" is already the label of quitConfirmAction(), where
    // it closes the app.
    QString signOut() const override { return u"Выйти из аккаунта"_s; }

    // Settings screen
    QString settingsTitle() const override { return u"Настройки"_s; }
    // After "как" the name stays in its base form, so any user name can be appended without
    // inflecting it. An empty name would leave the sentence hanging on that word.
    QString settingsWelcome(const QString &name) const override { return u"Вы вошли как "_s + name; }
    QString sectionConnection() const override { return u"Подключение"_s; }
    QString sectionApp() const override { return u"Приложение"_s; }
    QString sectionAccount() const override { return u"Тариф и устройства"_s; }
    QString sectionSupport() const override { return u"Поддержка"_s; }
    QString sectionAbout() const override { return u"О приложении"_s; }
    QString autoConnect() const override { return u"Подключаться при запуске"_s; }
    QString autoReconnect() const override { return u"Переподключаться автоматически"_s; }
    QString killSwitch() const override { return u"Kill Switch"_s; }
    QString killSwitchHint() const override
    {
        return u"Изолирует туннель: если он оборвётся, компьютер не выйдет в интернет напрямую."_s;
    }
    QString chinaDirect() const override { return u"Китай — мимо Zarn"_s; }
    // Describes the switch in its on position first, then what turning it off does. The last
    // sentence matters: it tells the user to reconnect after a change. The literal mixes Cyrillic,
    // Latin and Chinese characters, so the compiler has to read the source in the encoding it was
    // saved in.
    QString chinaDirectHint() const override
    {
        return u"Китайские сайты и приложения (WeChat, 盒马, Alipay, …) работают через вашу локальную сеть и не видят IP Zarn. Отключите, чтобы пустить их через VPN. После изменения переподключитесь."_s;
    }
    QString protocol() const override { return u"Протокол"_s; }
    QString startMinimized() const override { return u"Запускать в трее"_s; }
    QString startMinimizedHint() const override
    {
        return u"Приложение тихо запускается в системном трее, без окна."_s;
    }
    // The alternative to startMinimizedHint() for a desktop without a system tray, where the
    // window goes to the taskbar instead. A caller has to choose between the two, as neither text
    // covers both cases.
    QString startMinimizedNoTray() const override
    {
        return u"На этом рабочем столе нет системного трея, поэтому Zarn запускается свёрнутым на панели задач."_s;
    }
    // This is about signing in to the computer, whereas "при запуске" in autoConnect() is about
    // the start of Zarn itself. The two switches are independent in wording and should not be
    // merged.
    QString launchAtLogin() const override { return u"Запускать при входе в систему"_s; }
    QString launchAtLoginHint() const override
    {
        return u"Zarn откроется, когда вы войдёте в систему на этом компьютере."_s;
    }
    QString notifications() const override { return u"Уведомления"_s; }
    QString notificationsHint() const override
    {
        return u"Сообщать, когда туннель подключается, обрывается или ждёт сеть, пока Zarn работает в фоне."_s;
    }
    QString appearance() const override { return u"Оформление"_s; }
    QString appearanceSystem() const override { return u"Как в системе"_s; }
    // Neuter, like "Тёмное" below, to agree with "Оформление" in appearance(). A new heading such
    // as "Тема" would need feminine forms here.
    QString appearanceLight() const override { return u"Светлое"_s; }
    QString appearanceDark() const override { return u"Тёмное"_s; }
    QString language() const override { return u"Язык"_s; }
    QString languageSystem() const override { return u"Как в системе"_s; }
    QString contactUs() const override { return u"Написать нам"_s; }
    QString contactUsHint() const override
    {
        return u"Откроется сайт Zarn, где можно отправить нам сообщение."_s;
    }
    QString privacyPolicy() const override { return u"Политика конфиденциальности"_s; }
    QString termsOfService() const override { return u"Условия использования"_s; }
    QString version() const override { return u"Версия"_s; }
    QString checkForUpdate() const override { return u"Проверить обновления"_s; }
    // The parameter hides the method version() inside this body, so the name here means the number
    // passed in. An argument of "2.1" gives "Доступна версия 2.1".
    QString updateAvailable(const QString &version) const override { return u"Доступна версия "_s + version; }
    QString updateUpToDate() const override { return u"У вас последняя версия"_s; }
    QString updateFailed() const override
    {
        return u"Не удалось проверить обновления. Попробуйте ещё раз."_s;
    }
    QString updateOpenDownload() const override { return u"Скачать обновление"_s; }
};

} // namespace

// Callers receive a reference and do not own the object, so they must not delete it. Each call
// returns the same instance.
const L &russianCatalogue()
{
    // A function-local static is built on the first call, and the language guarantees that this
    // happens once even when threads race to it. It lasts until static objects are destroyed at
    // program exit, so the reference outlives the call.
    static const LRu catalogue;
    return catalogue;
}

} // namespace zarn
