// Spanish texts. Users are addressed with "tú", as Spanish apps usually do.
#include "app/l10n/catalogues.h"

namespace zarn {
namespace {

using namespace Qt::StringLiterals;

// Supplies the Spanish wording of the interface through a single object that adds no data of its
// own. Callers hold it as a const L and ask for a text by method; the virtual call lands here and
// hands back a QString by value. Fixed texts come straight from a literal, while a few methods
// join a count, place, address, code, name or version into a sentence. The methods are const and
// share no state, so they can be called in any order. The unnamed namespace hides the class, which
// leaves spanishCatalogue() as the way in.
class LEs final : public L {
public:
    // An identifier rather than a text to show: the two-letter ISO 639-1 code for Spanish, with no
    // country part. It must not be capitalised or translated like the rows below.
    QString languageCode() const override { return u"es"_s; }

    // Home screen
    QString statusConnected() const override { return u"Conectado de forma segura"_s; }
    // The ellipsis is the single character U+2026, not three dots, and marks a step still in
    // progress. Like the accented letters, it needs the compiler to read this file as UTF-8;
    // another source encoding would garble the literals.
    QString statusConnecting() const override { return u"Conectando…"_s; }
    QString statusDisconnected() const override { return u"Sin conexión"_s; }
    QString statusDisconnecting() const override { return u"Desconectando…"_s; }
    QString stageSelecting() const override { return u"Eligiendo la mejor ruta…"_s; }
    QString stageHandshake() const override { return u"Estableciendo conexión…"_s; }
    QString stageEncrypting() const override { return u"Cifrando…"_s; }
    QString stageReconnecting() const override { return u"Reconectando…"_s; }
    QString stageWaitingForNetwork() const override { return u"Esperando la red…"_s; }
    // It is the network that asks for this sign-in, as a café hotspot does, not Zarn. That is why
    // openSignInPage() speaks of a "página de acceso" and not of "Iniciar sesión", the words used
    // for the Zarn account.
    QString stageSignInRequired() const override { return u"Esta red pide que inicies sesión primero"_s; }
    QString openSignInPage() const override { return u"Abrir página de acceso"_s; }
    QString tagline() const override { return u"Conexión tranquila. Rutas directas."_s; }
    QString zarnSecure() const override { return u"ZARN SECURE"_s; }
    QString tapToConnect() const override { return u"Toca para conectar"_s; }
    QString tapToDisconnect() const override { return u"Toca para desconectar"_s; }
    QString sessionDuration() const override { return u"Tiempo de sesión"_s; }
    QString download() const override { return u"Descarga"_s; }
    QString upload() const override { return u"Subida"_s; }
    QString latency() const override { return u"Latencia"_s; }
    QString latencyGreat() const override { return u"Excelente"_s; }
    QString errConnect() const override { return u"No se pudo conectar. Probaremos otra ruta."_s; }
    QString errNeedAdmin() const override
    {
        // The feminine "ciérrala" and "ábrela" stand for "la app" and must change if that noun
        // does. "Sí" keeps its capital and accent because it names the answer to choose in the
        // administrator prompt.
        return u"Zarn necesita permisos de administrador. Ciérrala, ábrela de nuevo y elige Sí."_s;
    }
    QString errNoPlugin() const override { return u"Falta el motor del túnel en esta instalación."_s; }
    QString errTunBusy() const override
    {
        return u"Otra VPN está usando el adaptador de red. Cierra otras apps de VPN e inténtalo de nuevo."_s;
    }
    QString errUnreachable() const override
    {
        // Says that no location answered, so the cause lies between the user's network and all of
        // them. networkError() is about reaching the server instead, and errConnect() announces
        // that another route will be tried.
        return u"Ninguna ubicación respondió desde tu red. Prueba otra ubicación."_s;
    }
    QString noLiveLocations() const override
    {
        return u"Aún no hay ubicaciones. Aparecen cuando la flota está asignada."_s;
    }
    QString networkError() const override
    {
        return u"No se puede llegar al servidor. Revisa la conexión e inténtalo de nuevo."_s;
    }
    QString vpnHelpTitle() const override { return u"Túnel privado"_s; }
    QString vpnHelpBody() const override
    {
        // Names Windows outright, so it fits only there; vpnHelpBodyPassword() is the variant for
        // systems that ask for an administrator password. Nothing here checks the platform, so the
        // caller has to pick. The promise about browsing stands in both texts and has to be
        // changed in both.
        return u"Windows puede pedir acceso de administrador para que Zarn cree un túnel privado. No registramos tu navegación."_s;
    }
    QString vpnHelpBodyPassword() const override
    {
        return u"Tu sistema puede pedir la contraseña de administrador para que Zarn cree un túnel privado. No registramos tu navegación."_s;
    }
    QString messageRole() const override { return u"mensaje"_s; }
    QString cancel() const override { return u"Cancelar"_s; }
    // The method name says global, but the text is a general heading, "routing mode". The split
    // between Chinese sites and everything else is explained in modeGlobalHint().
    QString modeGlobal() const override { return u"Modo de enrutamiento"_s; }
    QString modeGlobalHint() const override
    {
        return u"Los sitios chinos van por tu red. Todo lo demás pasa por la VPN."_s;
    }
    QString modeSmart() const override { return u"Enrutamiento inteligente"_s; }
    QString modeSmartHint() const override
    {
        // Has to make sense in both positions of the switch: the first sentence describes it on,
        // the second what turning it off does.
        return u"Usa la ubicación más rápida. Desactívalo para quedarte en la que elegiste."_s;
    }
    QString modeFixed() const override { return u"IP fija"_s; }
    QString modeFixedHint() const override
    {
        return u"Te quedas en esta ubicación. La IP no salta a otro país."_s;
    }
    QString modeGhost() const override { return u"Fantasma"_s; }
    QString modeGhostHint() const override
    {
        return u"Añade una segunda ubicación a la ruta. Es más lento."_s;
    }

    // Locations screen
    QString searchLocations() const override { return u"Buscar ciudad o país"_s; }
    // Feminine plural because it agrees with the unspoken "ubicaciones". smartFastest() follows
    // the same rule with "La más rápida", so a new noun for locations means changing these words
    // too.
    QString filterAll() const override { return u"Todas"_s; }
    QString filterLowLatency() const override { return u"Baja latencia"_s; }
    QString filterStreaming() const override { return u"Streaming"_s; }
    QString filterPremium() const override { return u"Premium"_s; }
    QString filterGaming() const override { return u"Juegos"_s; }
    QString savedRoutes() const override { return u"Favoritos"_s; }
    QString regionAsia() const override { return u"Asia"_s; }
    QString regionAmericas() const override { return u"América"_s; }
    QString regionEurope() const override { return u"Europa"_s; }
    QString nodesAvailable(int count) const override
    {
        // Spanish takes the singular for exactly 1: 1 gives "1 ubicación", while 0 gives "0
        // ubicaciones" and 12 gives "12 ubicaciones". The space sits inside each literal because +
        // adds none. The parentheses are needed, since + binds tighter than == and ?: and would
        // otherwise be applied before the comparison.
        return QString::number(count) + (count == 1 ? u" ubicación"_s : u" ubicaciones"_s);
    }
    QString smartFastest() const override { return u"La más rápida"_s; }
    QString smartFastestHint() const override
    {
        return u"Usa la ubicación con menos latencia y cambia si se vuelve lenta."_s;
    }
    QString premiumTag() const override { return u"Línea premium"_s; }

    // Desktop shell and title bar
    QString navHome() const override { return u"Conectar"_s; }
    QString navLocations() const override { return u"Ubicaciones"_s; }
    QString statusBarConnected() const override { return u"Conectado"_s; }
    // The status bar rows are separate from the home screen ones and shorter: no ellipsis here,
    // and "Conectado" without "de forma segura". A change of wording in statusConnecting() does
    // not reach this row.
    QString statusBarConnecting() const override { return u"Conectando"_s; }
    QString statusBarReconnecting() const override { return u"Reconectando"_s; }
    QString statusBarNoNetwork() const override { return u"Sin red"_s; }
    QString statusBarSignIn() const override { return u"Falta iniciar sesión"_s; }
    QString statusBarOff() const override { return u"Apagado"_s; }

    // Tray and quit
    QString quitConfirmTitle() const override { return u"¿Salir de Zarn VPN?"_s; }
    QString quitConfirmBody() const override
    {
        // Spells out that nothing stays behind, because Zarn can otherwise keep running in the
        // background, as notificationsHint() says. quitConfirmAction() repeats the verb of the
        // title, so the button answers the question.
        return u"Se desconectará la VPN y se cerrará Zarn por completo. No seguirá en segundo plano."_s;
    }
    QString quitConfirmAction() const override { return u"Salir"_s; }

    // Desktop notifications
    QString noticeConnected(const QString &location) const override { return u"Conectado · "_s + location; }
    QString noticeConnectedBody() const override { return u"Tu tráfico ya pasa por el túnel."_s; }
    QString noticeDropped() const override { return u"Se cortó la conexión"_s; }
    QString noticeFailed() const override { return u"No se pudo conectar"_s; }
    QString noticeNoNetwork() const override { return u"Esperando la red"_s; }
    QString noticeNoNetworkBody() const override { return u"El túnel se restablecerá solo cuando vuelva la red."_s; }
    // "Su" refers to the network, which this body does not name, so it has to appear with a title
    // that does. Unlike in noticeNoNetworkBody(), the user must act before the tunnel comes back.
    QString noticeSignInBody() const override { return u"Abre su página de acceso desde la app; después el túnel vuelve solo."_s; }

    // Sign-in screens
    QString tabSignIn() const override { return u"Iniciar sesión"_s; }
    QString tabCreate() const override { return u"Crear cuenta"_s; }
    QString welcomeBack() const override { return u"Hola de nuevo"_s; }
    QString signInLead() const override { return u"Inicia sesión para conectarte y gestionar tu plan."_s; }
    QString createTitle() const override { return u"Crea tu cuenta"_s; }
    QString createLead() const override
    {
        return u"Una sola cuenta para todos tus dispositivos. Solo te llevará un minuto."_s;
    }
    QString identifierLabel() const override { return u"Correo, usuario o ID de cuenta"_s; }
    QString emailLabel() const override { return u"Correo electrónico"_s; }
    QString emailHint() const override { return u"tu@example.com"_s; }
    QString passwordLabel() const override { return u"Contraseña"_s; }
    QString showPassword() const override { return u"Mostrar contraseña"_s; }
    QString forgotPassword() const override { return u"¿Olvidaste la contraseña?"_s; }
    QString forgotTitle() const override { return u"Restablecer contraseña"_s; }
    QString forgotLead() const override
    {
        // "Si existe" keeps the answer the same whether or not an account has that address. A
        // plain "we sent you a code" would be untrue for an unknown address.
        return u"Introduce el correo de la cuenta. Si existe, te enviaremos un código."_s;
    }
    QString sendCode() const override { return u"Enviar código"_s; }
    QString sendResetCode() const override { return u"Enviar código de restablecimiento"_s; }
    QString signInWithId() const override { return u"Entrar con ID"_s; }
    QString idOnlyLead() const override { return u"Introduce el ID de la cuenta. Sin contraseña."_s; }
    QString accountIdHint() const override
    {
        return u"Inicia sesión con este ID en tus otros dispositivos para vincularlos a la misma cuenta."_s;
    }
    // The name speaks of signing in, but the text offers to create an account with a code sent by
    // email. Go by the text when placing it on a screen.
    QString emailCodeSignIn() const override { return u"Crear una cuenta con un código por correo"_s; }
    QString otherWays() const override { return u"Otras opciones"_s; }
    QString backToSignIn() const override { return u"Volver a iniciar sesión"_s; }
    QString verifyTitle() const override { return u"Introduce tu código"_s; }
    QString verifySubtitle(const QString &address) const override
    {
        // The address goes between two literals, the second being just the full stop that closes
        // the sentence. The 6 is fixed wording, so a different code length means editing this
        // line.
        return u"Enviamos un código de 6 dígitos a "_s + address + u"."_s;
    }
    QString verifyContinue() const override { return u"Continuar"_s; }
    QString codeExpires() const override
    {
        // The 10 minutes are plain text and are not read from a setting. They have to be edited by
        // hand if the lifetime of the codes changes.
        return u"El código caduca en 10 minutos. Si no lo ves en la bandeja de entrada, revisa el spam."_s;
    }
    QString codeSent() const override { return u"Te hemos enviado un código nuevo por correo."_s; }
    QString resendCode() const override { return u"Reenviar código"_s; }
    QString resendIn(int seconds) const override
    {
        // 30 gives "Reenviar en 30 s" and 1 gives "Reenviar en 1 s": the unit symbol has no
        // plural, so no case is chosen as in nodesAvailable(). Longer waits are not turned into
        // minutes, and 90 stays "90 s".
        return u"Reenviar en "_s + QString::number(seconds) + u" s"_s;
    }
    QString devCodeHint(const QString &code) const override { return u"Código de prueba: "_s + code; }
    QString emailNotDelivered() const override
    {
        return u"No pudimos enviar el correo desde el servidor. Si ya tienes una cuenta, vuelve atrás e inicia sesión con tu contraseña."_s;
    }
    QString credsTitle() const override { return u"Configura tu cuenta"_s; }
    QString credsSubtitle() const override
    {
        return u"Elige un nombre de usuario y una contraseña para terminar."_s;
    }
    QString usernameLabel() const override { return u"Nombre de usuario"_s; }
    QString usernameHint() const override { return u"Elige un nombre de usuario"_s; }
    // The minimum of 8 also stands in resetLead() and passwordTooShort(). These are separate
    // literals and none of them checks anything, so a new limit means editing all three together
    // with the code that enforces it.
    QString passwordHint() const override { return u"Al menos 8 caracteres"_s; }
    QString confirmPasswordLabel() const override { return u"Confirmar contraseña"_s; }
    QString finish() const override { return u"Terminar"_s; }
    QString resetTitle() const override { return u"Elige una contraseña nueva"_s; }
    QString resetLead() const override { return u"Usa al menos 8 caracteres, con letras y números."_s; }
    QString resetVerifyTitle() const override { return u"Introduce el código de restablecimiento"_s; }
    QString newPasswordLabel() const override { return u"Contraseña nueva"_s; }
    QString saveNewPassword() const override { return u"Guardar contraseña"_s; }
    // Goes with the sign-in by ID, where idOnlyLead() says no password is needed. fillAllFields()
    // asks for the account and the password, so showing it there would request something that form
    // does not use.
    QString fillAccountId() const override { return u"Introduce el ID de la cuenta."_s; }
    QString fillAllFields() const override { return u"Introduce tu cuenta y tu contraseña."_s; }
    QString invalidEmail() const override { return u"Introduce un correo válido."_s; }
    QString passwordMismatch() const override { return u"Las contraseñas no coinciden."_s; }
    QString passwordTooShort() const override { return u"La contraseña debe tener al menos 8 caracteres."_s; }
    QString usernameTooShort() const override
    {
        return u"El nombre de usuario debe tener al menos 3 caracteres."_s;
    }
    QString wrongCode() const override { return u"El código es incorrecto. Inténtalo de nuevo."_s; }
    // Leaves open which of the two was wrong, so a failed sign-in does not confirm that the
    // account exists. wrongCurrentPassword() can be exact because only the password is in question
    // there.
    QString wrongPassword() const override { return u"Cuenta o contraseña incorrecta."_s; }
    QString accountLocked() const override
    {
        // Speaks of attempts and a wait of minutes, while tooManyAttempts() speaks of requests and
        // a short moment. Swapping the two would give the user the wrong waiting time.
        return u"Demasiados intentos. Espera unos minutos e inténtalo de nuevo."_s;
    }
    QString tooManyAttempts() const override
    {
        return u"Demasiadas solicitudes. Espera un momento e inténtalo de nuevo."_s;
    }
    QString signInFailed() const override { return u"No se pudo iniciar sesión. Inténtalo de nuevo."_s; }

    // Account screen
    QString accountTitle() const override { return u"Cuenta"_s; }
    QString accountId() const override { return u"ID de cuenta"_s; }
    QString copied() const override { return u"Copiado"_s; }
    QString devicesTitle() const override { return u"Dispositivos vinculados"_s; }
    QString thisDevice() const override { return u"Este dispositivo"_s; }
    QString unpairDevice() const override { return u"Desvincular"_s; }
    QString changePassword() const override { return u"Cambiar contraseña"_s; }
    QString currentPassword() const override { return u"Contraseña actual"_s; }
    QString wrongCurrentPassword() const override { return u"La contraseña actual es incorrecta."_s; }
    QString support() const override { return u"Contactar con soporte"_s; }
    QString signOut() const override { return u"Cerrar sesión"_s; }

    // Settings screen
    QString settingsTitle() const override { return u"Ajustes"_s; }
    QString settingsWelcome(const QString &name) const override { return u"Sesión iniciada como "_s + name; }
    QString sectionConnection() const override { return u"Conexión"_s; }
    QString sectionApp() const override { return u"Aplicación"_s; }
    QString sectionAccount() const override { return u"Plan y dispositivos"_s; }
    QString sectionSupport() const override { return u"Soporte"_s; }
    QString sectionAbout() const override { return u"Acerca de"_s; }
    QString autoConnect() const override { return u"Conectar al abrir la app"_s; }
    QString autoReconnect() const override { return u"Reconexión automática"_s; }
    QString killSwitch() const override { return u"Kill switch"_s; }
    QString killSwitchHint() const override
    {
        return u"Aísla el túnel: si se cae, el PC no sale a internet sin protección."_s;
    }
    QString chinaDirect() const override { return u"Dejar China fuera de Zarn"_s; }
    QString chinaDirectHint() const override
    {
        // One app name is written in Chinese characters, as its users know it. The last sentence
        // asks for a reconnect after the change, so it has to stay for as long as the setting
        // needs one to take effect.
        return u"Los sitios y apps chinos (WeChat, 盒马, Alipay, …) siguen en tu red local, así nunca ven una IP de Zarn. Desactívalo para enviarlos por la VPN. Vuelve a conectar después de cambiarlo."_s;
    }
    QString protocol() const override { return u"Protocolo"_s; }
    QString startMinimized() const override { return u"Iniciar en la bandeja"_s; }
    QString startMinimizedHint() const override
    {
        return u"Se abre discretamente en la bandeja del sistema, sin ventana."_s;
    }
    QString startMinimizedNoTray() const override
    {
        // For desktops without a tray, where startMinimizedHint() would promise a place that does
        // not exist. Both describe the same setting, and the caller chooses between them.
        return u"Este escritorio no tiene bandeja del sistema: Zarn se inicia minimizado en la barra de tareas."_s;
    }
    // "Iniciar sesión" means logging in to the computer here, not to the Zarn account. The hint
    // adds "en este equipo" to keep the two apart.
    QString launchAtLogin() const override { return u"Abrir al iniciar sesión"_s; }
    QString launchAtLoginHint() const override { return u"Zarn se abre cuando inicias sesión en este equipo."_s; }
    QString notifications() const override { return u"Notificaciones"_s; }
    QString notificationsHint() const override
    {
        return u"Avisa cuando el túnel se conecta, se corta o espera la red mientras Zarn está en segundo plano."_s;
    }
    QString appearance() const override { return u"Apariencia"_s; }
    QString appearanceSystem() const override { return u"Según el sistema"_s; }
    QString appearanceLight() const override { return u"Claro"_s; }
    QString appearanceDark() const override { return u"Oscuro"_s; }
    QString language() const override { return u"Idioma"_s; }
    QString languageSystem() const override { return u"Predeterminado del sistema"_s; }
    QString contactUs() const override { return u"Contacto"_s; }
    QString contactUsHint() const override
    {
        return u"Abre la web de Zarn para que puedas enviarnos un mensaje."_s;
    }
    QString privacyPolicy() const override { return u"Política de privacidad"_s; }
    QString termsOfService() const override { return u"Términos del servicio"_s; }
    QString version() const override { return u"Versión"_s; }
    QString checkForUpdate() const override { return u"Buscar actualizaciones"_s; }
    QString updateAvailable(const QString &version) const override
    {
        // "2.4" gives "La versión 2.4 ya está disponible". The noun and the spaces around the
        // value are already in the literals, so the argument should be the bare version.
        return u"La versión "_s + version + u" ya está disponible"_s;
    }
    QString updateUpToDate() const override { return u"Ya tienes la última versión"_s; }
    QString updateFailed() const override
    {
        // Reports that the check itself failed, which says nothing about whether a newer version
        // exists. updateUpToDate() would be a false answer in that case.
        return u"No se pudieron buscar actualizaciones. Inténtalo de nuevo."_s;
    }
    QString updateOpenDownload() const override { return u"Descargar actualización"_s; }
};

} // namespace

const L &spanishCatalogue()
{
    // Built on the first call and reused afterwards; C++ guarantees that simultaneous first calls
    // still construct it once. The caller gets a reference it does not own and may keep while the
    // program runs, but destructors of other static objects should not rely on it.
    static const LEs catalogue;
    return catalogue;
}

} // namespace zarn
