// French texts. Users are addressed with "vous". A few rows have no French wording yet and show the
// English text (some connection errors, the tunnel notice, two sign-in errors).
#include "app/l10n/catalogues.h"

namespace zarn {
namespace {

using namespace Qt::StringLiterals;

// Answers the interface's requests for text in French. Code elsewhere reaches it through a const L
// obtained from frenchCatalogue(), and each virtual call returns a fresh QString, either a fixed
// literal or literals joined around the caller's value. The class keeps no state of its own, so no
// call depends on an earlier one. Choices such as which of two similar hints applies are left to
// the caller; the one choice made here is between singular and plural in nodesAvailable(). Every
// method is marked override, so a signature that no longer matches L stops the build instead of
// silently dropping a text.
class LFr final : public L {
public:
    QString languageCode() const override { return u"fr"_s; }

    // Home screen
    QString statusConnected() const override { return u"Connecté en toute sécurité"_s; }
    // French uses the noun "Connexion" where other languages use a verb form. The same word,
    // without the ellipsis, is returned by navHome(), statusBarConnecting() and
    // sectionConnection(), so code must never tell states apart by comparing these texts.
    QString statusConnecting() const override { return u"Connexion…"_s; }
    QString statusDisconnected() const override { return u"Non connecté"_s; }
    QString statusDisconnecting() const override { return u"Déconnexion…"_s; }
    QString stageSelecting() const override { return u"Choix de la meilleure route…"_s; }
    QString stageHandshake() const override { return u"Établissement de la connexion…"_s; }
    QString stageEncrypting() const override { return u"Chiffrement…"_s; }
    QString stageReconnecting() const override { return u"Reconnexion…"_s; }
    QString stageWaitingForNetwork() const override { return u"En attente du réseau…"_s; }
    // "Vous connecter" means signing in to the network's own page here, not starting the VPN or
    // opening the Zarn account. "Ce réseau" carries that difference, as French uses the same verb
    // for all three.
    QString stageSignInRequired() const override { return u"Ce réseau demande de vous connecter d’abord"_s; }
    QString openSignInPage() const override { return u"Ouvrir la page de connexion"_s; }
    QString tagline() const override { return u"Connexion discrète. Routes directes."_s; }
    QString zarnSecure() const override { return u"ZARN SECURE"_s; }
    QString tapToConnect() const override { return u"Appuyez pour connecter"_s; }
    QString tapToDisconnect() const override { return u"Appuyez pour déconnecter"_s; }
    QString sessionDuration() const override { return u"Durée de session"_s; }
    // "Réception" and "Envoi" name the two directions of traffic. "Télécharger" is kept for
    // fetching a file, as in updateOpenDownload(), so the speed readout is not mistaken for a file
    // transfer.
    QString download() const override { return u"Réception"_s; }
    QString upload() const override { return u"Envoi"_s; }
    QString latency() const override { return u"Latence"_s; }
    // Feminine because it qualifies "la latence". It would not agree if it were reused as a rating
    // for a masculine noun.
    QString latencyGreat() const override { return u"Excellente"_s; }
    // The English wording is a literal of its own here and is not fetched from another catalogue,
    // so a change made elsewhere does not reach it. The same holds for the other English rows in
    // this class.
    QString errConnect() const override { return u"Could not connect. We will try another route."_s; }
    QString errNeedAdmin() const override
    {
        // "Fermez-la, rouvrez-la" agrees with "l'application", which is left unsaid. "Oui" is
        // capitalised as the answer to pick when the system asks for administrator rights.
        return u"Zarn a besoin des droits administrateur. Fermez-la, rouvrez-la et choisissez Oui."_s;
    }
    QString errNoPlugin() const override { return u"The tunnel engine is missing from this install."_s; }
    QString errTunBusy() const override
    {
        // The order of the advice matters: the other VPN holds the network adapter, so trying
        // again before closing it would meet the same obstacle.
        return u"Un autre VPN occupe la carte réseau. Fermez les autres applications VPN et réessayez."_s;
    }
    QString errUnreachable() const override
    {
        return u"Aucun emplacement n'a répondu depuis votre réseau. Essayez-en un autre."_s;
    }
    QString noLiveLocations() const override
    {
        return u"Aucun nœud pour l’instant. Ils arrivent une fois la flotte assignée."_s;
    }
    QString networkError() const override
    {
        return u"Can't reach the server. Check your connection and try again."_s;
    }
    QString vpnHelpTitle() const override { return u"Private tunnel"_s; }
    QString vpnHelpBody() const override
    {
        // Mentions Windows by name, whereas vpnHelpBodyPassword() says "your system" and asks for
        // a password. A translation has to keep the two apart, because the caller chooses one to
        // suit the platform.
        return u"Windows may ask for administrator access so Zarn can create a private tunnel. We do not log your browsing."_s;
    }
    QString vpnHelpBodyPassword() const override
    {
        return u"Your system may ask for an administrator password so Zarn can create a private tunnel. We do not log your browsing."_s;
    }
    QString messageRole() const override { return u"message"_s; }
    QString cancel() const override { return u"Annuler"_s; }
    QString modeGlobal() const override { return u"Mode de routage"_s; }
    QString modeGlobalHint() const override
    {
        return u"Les sites chinois passent par votre réseau. Tout le reste passe par le VPN."_s;
    }
    QString modeSmart() const override { return u"Routage intelligent"_s; }
    QString modeSmartHint() const override
    {
        // "Le" in "désactivez-le" is the smart routing itself, while "celui" is the chosen
        // location. Both are masculine, so a new noun for either one needs its own pronoun
        // checked.
        return u"Utilise l’emplacement le plus rapide. Désactivez-le pour rester sur celui que vous avez choisi."_s;
    }
    QString modeFixed() const override { return u"IP fixe"_s; }
    QString modeFixedHint() const override
    {
        return u"Reste sur cet emplacement. L’IP ne bascule pas vers un autre pays."_s;
    }
    QString modeGhost() const override { return u"Fantôme"_s; }
    QString modeGhostHint() const override
    {
        return u"Ajoute un second emplacement sur le trajet. C’est plus lent."_s;
    }

    // Locations screen
    QString searchLocations() const override { return u"Rechercher une ville ou un pays"_s; }
    // Masculine plural to agree with "emplacements", the noun used for locations in this
    // catalogue. smartFastest() is masculine for the same reason.
    QString filterAll() const override { return u"Tous"_s; }
    QString filterLowLatency() const override { return u"Faible latence"_s; }
    QString filterStreaming() const override { return u"Streaming"_s; }
    QString filterPremium() const override { return u"Premium"_s; }
    QString filterGaming() const override { return u"Jeux"_s; }
    QString savedRoutes() const override { return u"Favoris"_s; }
    QString regionAsia() const override { return u"Asie"_s; }
    QString regionAmericas() const override { return u"Amériques"_s; }
    QString regionEurope() const override { return u"Europe"_s; }
    // 0 gives "0 emplacement", 1 gives "1 emplacement" and 2 gives "2 emplacements". The test is
    // therefore <= 1 and must not be copied from a language that keeps the singular for 1 alone. A
    // negative count would also take the singular. QString::number() adds no thousands separator,
    // so 1200 reads "1200 emplacements".
    QString nodesAvailable(int count) const override
    {
        // French takes the singular for 0 and 1.
        return QString::number(count) + (count <= 1 ? u" emplacement"_s : u" emplacements"_s);
    }
    QString smartFastest() const override { return u"Le plus rapide"_s; }
    QString smartFastestHint() const override
    {
        return u"Utilise l’emplacement à la latence la plus faible et en change s’il ralentit."_s;
    }
    QString premiumTag() const override { return u"Ligne premium"_s; }

    // Desktop shell and title bar
    QString navHome() const override { return u"Connexion"_s; }
    QString navLocations() const override { return u"Emplacements"_s; }
    QString statusBarConnected() const override { return u"Connecté"_s; }
    QString statusBarConnecting() const override { return u"Connexion"_s; }
    QString statusBarReconnecting() const override { return u"Reconnexion"_s; }
    QString statusBarNoNetwork() const override { return u"Pas de réseau"_s; }
    // This is the hotspot case again: the network wants a sign-in before traffic can pass. Next to
    // "Connexion" for connecting, the word "requise" is what tells the user that something has to
    // be done.
    QString statusBarSignIn() const override { return u"Connexion requise"_s; }
    QString statusBarOff() const override { return u"Arrêt"_s; }

    // Tray and quit
    QString quitConfirmTitle() const override { return u"Quitter Zarn VPN ?"_s; }
    QString quitConfirmBody() const override
    {
        return u"Cela déconnecte le VPN et ferme Zarn complètement. Il ne restera pas en arrière-plan."_s;
    }
    QString quitConfirmAction() const override { return u"Quitter"_s; }

    // Desktop notifications
    QString noticeConnected(const QString &location) const override { return u"Connecté · "_s + location; }
    QString noticeConnectedBody() const override { return u"Votre trafic passe désormais par le tunnel."_s; }
    QString noticeDropped() const override { return u"Connexion interrompue"_s; }
    QString noticeFailed() const override { return u"Connexion impossible"_s; }
    QString noticeNoNetwork() const override { return u"En attente du réseau"_s; }
    QString noticeNoNetworkBody() const override
    {
        // "De lui-même" tells the user that nothing needs doing. noticeSignInBody() is the
        // opposite case, where the tunnel returns only after the user has opened the sign-in page.
        return u"Le tunnel se rétablira de lui-même au retour du réseau."_s;
    }
    QString noticeSignInBody() const override { return u"Ouvrez sa page de connexion depuis l’application ; le tunnel revient ensuite tout seul."_s; }

    // Sign-in screens
    QString tabSignIn() const override { return u"Se connecter"_s; }
    QString tabCreate() const override { return u"Créer un compte"_s; }
    QString welcomeBack() const override { return u"Content de vous revoir"_s; }
    QString signInLead() const override
    {
        return u"Connectez-vous pour utiliser le VPN et gérer votre abonnement."_s;
    }
    QString createTitle() const override { return u"Créez votre compte"_s; }
    QString createLead() const override
    {
        return u"Un seul compte pour tous vos appareils. Ça ne prend qu’une minute."_s;
    }
    QString identifierLabel() const override { return u"E-mail, nom d’utilisateur ou ID de compte"_s; }
    QString emailLabel() const override { return u"Adresse e-mail"_s; }
    // A sample under the domain reserved for examples, so it cannot be anyone's real mailbox. Only
    // the part before the at sign is French.
    QString emailHint() const override { return u"vous@example.com"_s; }
    QString passwordLabel() const override { return u"Mot de passe"_s; }
    QString showPassword() const override { return u"Afficher le mot de passe"_s; }
    QString forgotPassword() const override { return u"Mot de passe oublié ?"_s; }
    QString forgotTitle() const override { return u"Réinitialiser le mot de passe"_s; }
    QString forgotLead() const override
    {
        // The conditional "s'il existe" lets the screen show one text for known and unknown
        // addresses alike. It also keeps the promise of a code true in both cases.
        return u"Saisissez l’e-mail du compte. S’il existe, nous vous enverrons un code."_s;
    }
    QString sendCode() const override { return u"Envoyer le code"_s; }
    QString sendResetCode() const override { return u"Envoyer le code de réinitialisation"_s; }
    QString signInWithId() const override { return u"Se connecter avec l’ID"_s; }
    QString idOnlyLead() const override { return u"Saisissez l’ID du compte. Aucun mot de passe requis."_s; }
    QString accountIdHint() const override
    {
        return u"Connectez-vous avec cet ID sur vos autres appareils pour les relier au même compte."_s;
    }
    // Offers account creation although the method name speaks of signing in. A button with this
    // text should therefore lead to the create-account steps.
    QString emailCodeSignIn() const override { return u"Créer un compte avec un code par e-mail"_s; }
    QString otherWays() const override { return u"Autres options"_s; }
    QString backToSignIn() const override { return u"Retour à la connexion"_s; }
    QString verifyTitle() const override { return u"Saisissez votre code"_s; }
    QString verifySubtitle(const QString &address) const override
    {
        // The closing full stop is added after the address, so the caller passes the address
        // without punctuation. The code length of 6 is written into the sentence and does not
        // follow any value passed in.
        return u"Nous avons envoyé un code à 6 chiffres à "_s + address + u"."_s;
    }
    QString verifyContinue() const override { return u"Continue"_s; }
    QString codeExpires() const override
    {
        return u"Le code expire dans 10 minutes. Vérifiez vos spams s’il n’est pas dans votre boîte de réception."_s;
    }
    QString codeSent() const override { return u"Nous vous avons envoyé un nouveau code par e-mail."_s; }
    QString resendCode() const override { return u"Renvoyer le code"_s; }
    QString resendIn(int seconds) const override
    {
        // 45 gives "Renvoyer dans 45 s". The value is printed as it comes, so 0 would read "0 s";
        // a caller that counts down should switch to resendCode() at that point.
        return u"Renvoyer dans "_s + QString::number(seconds) + u" s"_s;
    }
    // Prints the code itself, unlike verifySubtitle(), which only says where it was sent. The
    // wording labels it a demo code, so it belongs only where codes are shown in place of real
    // delivery.
    QString devCodeHint(const QString &code) const override { return u"Code de démo : "_s + code; }
    QString emailNotDelivered() const override
    {
        // No code is on its way in this case, so the text points existing users to their password
        // instead of asking them to wait or look in spam, as codeExpires() does.
        return u"Le serveur n’a pas pu envoyer l’e-mail. Si vous avez déjà un compte, revenez en arrière et connectez-vous avec votre mot de passe."_s;
    }
    QString credsTitle() const override { return u"Configurez votre compte"_s; }
    QString credsSubtitle() const override
    {
        return u"Choisissez un nom d’utilisateur et un mot de passe pour terminer."_s;
    }
    QString usernameLabel() const override { return u"Nom d’utilisateur"_s; }
    QString usernameHint() const override { return u"Choisissez un nom d’utilisateur"_s; }
    // "Au moins 8" counts 8 itself as enough. resetLead() and passwordTooShort() repeat the number
    // and have to move with it, or the hint and the error would contradict each other.
    QString passwordHint() const override { return u"Au moins 8 caractères"_s; }
    QString confirmPasswordLabel() const override { return u"Confirmer le mot de passe"_s; }
    QString finish() const override { return u"Terminer"_s; }
    QString resetTitle() const override { return u"Choisissez un nouveau mot de passe"_s; }
    QString resetLead() const override
    {
        return u"Utilisez au moins 8 caractères, avec des lettres et des chiffres."_s;
    }
    QString resetVerifyTitle() const override { return u"Saisissez le code de réinitialisation"_s; }
    QString newPasswordLabel() const override { return u"Nouveau mot de passe"_s; }
    QString saveNewPassword() const override { return u"Enregistrer le mot de passe"_s; }
    QString fillAccountId() const override { return u"Saisissez l’ID du compte."_s; }
    QString fillAllFields() const override { return u"Saisissez votre compte et votre mot de passe."_s; }
    QString invalidEmail() const override { return u"Veuillez saisir un e-mail valide."_s; }
    QString passwordMismatch() const override { return u"Les mots de passe ne correspondent pas."_s; }
    QString passwordTooShort() const override
    {
        return u"Le mot de passe doit comporter au moins 8 caractères."_s;
    }
    QString usernameTooShort() const override
    {
        // Fits a check that rejects 2 characters and accepts 3. The number is only wording, so the
        // rule itself has to be changed where user names are checked.
        return u"Le nom d’utilisateur doit comporter au moins 3 caractères."_s;
    }
    QString wrongCode() const override { return u"Ce code est incorrect. Réessayez."_s; }
    QString wrongPassword() const override { return u"Incorrect account or password."_s; }
    QString accountLocked() const override
    {
        // Asks for a wait of several minutes after repeated attempts, while tooManyAttempts() asks
        // for a moment after too many requests. The caller has to match the text to the kind of
        // limit that was hit.
        return u"Trop de tentatives. Patientez quelques minutes, puis réessayez."_s;
    }
    QString tooManyAttempts() const override
    {
        return u"Trop de demandes. Patientez un instant, puis réessayez."_s;
    }
    QString signInFailed() const override { return u"Could not sign in. Please try again."_s; }

    // Account screen
    QString accountTitle() const override { return u"Compte"_s; }
    QString accountId() const override { return u"ID du compte"_s; }
    QString copied() const override { return u"Copié"_s; }
    QString devicesTitle() const override { return u"Appareils associés"_s; }
    QString thisDevice() const override { return u"Cet appareil"_s; }
    // Pairs with "Appareils associés" in devicesTitle(): the button undoes the state that the
    // heading names. A new word in one calls for its counterpart in the other.
    QString unpairDevice() const override { return u"Dissocier"_s; }
    QString changePassword() const override { return u"Changer le mot de passe"_s; }
    QString currentPassword() const override { return u"Mot de passe actuel"_s; }
    QString wrongCurrentPassword() const override { return u"Le mot de passe actuel est incorrect."_s; }
    QString support() const override { return u"Contacter l’assistance"_s; }
    QString signOut() const override { return u"Se déconnecter"_s; }

    // Settings screen
    QString settingsTitle() const override { return u"Paramètres"_s; }
    // "Connecté" is about the account here, not the tunnel. "En tant que" and the name after it
    // make that clear, so an empty name would leave a misleading half sentence.
    QString settingsWelcome(const QString &name) const override { return u"Connecté en tant que "_s + name; }
    QString sectionConnection() const override { return u"Connexion"_s; }
    QString sectionApp() const override { return u"Application"_s; }
    QString sectionAccount() const override { return u"Abonnement et appareils"_s; }
    QString sectionSupport() const override { return u"Assistance"_s; }
    QString sectionAbout() const override { return u"À propos"_s; }
    QString autoConnect() const override { return u"Se connecter au lancement"_s; }
    QString autoReconnect() const override { return u"Reconnexion automatique"_s; }
    // Left in English as a known term, which puts the explanation on killSwitchHint(): the PC
    // stays cut off from the internet if the tunnel drops.
    QString killSwitch() const override { return u"Kill switch"_s; }
    QString killSwitchHint() const override
    {
        return u"Isole le tunnel : s’il tombe, le PC reste coupé d’Internet."_s;
    }
    QString chinaDirect() const override { return u"Garder la Chine hors de Zarn"_s; }
    QString chinaDirectHint() const override
    {
        // Describes the switch as on, then says what turning it off does, then asks for a
        // reconnect. All three parts are needed, since the hint is a single text that does not
        // change with the state of the switch.
        return u"Les sites et applis chinois (WeChat, 盒马, Alipay, …) restent sur votre réseau local et ne voient jamais d’IP Zarn. Désactivez pour les faire passer par le VPN. Reconnectez-vous après modification."_s;
    }
    QString protocol() const override { return u"Protocole"_s; }
    QString startMinimized() const override { return u"Démarrer dans la zone de notification"_s; }
    QString startMinimizedHint() const override
    {
        return u"S’ouvre discrètement dans la zone de notification, sans fenêtre."_s;
    }
    QString startMinimizedNoTray() const override
    {
        // Takes the place of startMinimizedHint() where the desktop has no notification area. The
        // setting still works there, but Zarn starts minimised in the taskbar, so the other hint
        // would send the user looking for a missing icon.
        return u"Ce bureau n’a pas de zone de notification : Zarn démarre réduit dans la barre des tâches."_s;
    }
    QString launchAtLogin() const override { return u"Lancer à l’ouverture de session"_s; }
    QString launchAtLoginHint() const override
    {
        return u"Zarn s’ouvre quand vous ouvrez votre session sur cet ordinateur."_s;
    }
    QString notifications() const override { return u"Notifications"_s; }
    QString notificationsHint() const override
    {
        // Names three events (connected, dropped, waiting for the network) and the condition that
        // Zarn is in the background. A change in when notices appear has to be reflected here.
        return u"Prévient quand le tunnel se connecte, se coupe ou attend le réseau pendant que Zarn est en arrière-plan."_s;
    }
    QString appearance() const override { return u"Apparence"_s; }
    QString appearanceSystem() const override { return u"Selon le système"_s; }
    QString appearanceLight() const override { return u"Clair"_s; }
    QString appearanceDark() const override { return u"Sombre"_s; }
    QString language() const override { return u"Langue"_s; }
    QString languageSystem() const override { return u"Langue du système"_s; }
    QString contactUs() const override { return u"Nous contacter"_s; }
    QString contactUsHint() const override
    {
        return u"Ouvre le site de Zarn pour nous envoyer un message."_s;
    }
    QString privacyPolicy() const override { return u"Politique de confidentialité"_s; }
    QString termsOfService() const override { return u"Conditions d’utilisation"_s; }
    QString version() const override { return u"Version"_s; }
    QString checkForUpdate() const override { return u"Rechercher des mises à jour"_s; }
    QString updateAvailable(const QString &version) const override
    {
        // "2.4" gives "La version 2.4 est disponible". The literals supply the spaces on both
        // sides, as joining strings adds none.
        return u"La version "_s + version + u" est disponible"_s;
    }
    QString updateUpToDate() const override { return u"Vous avez la dernière version"_s; }
    QString updateFailed() const override
    {
        // Covers only the search for updates, not a failed download. It must stay distinct from
        // updateUpToDate(), because an unfinished check cannot tell whether the installed version
        // is the latest.
        return u"Impossible de rechercher les mises à jour. Réessayez."_s;
    }
    QString updateOpenDownload() const override { return u"Télécharger la mise à jour"_s; }
};

} // namespace

const L &frenchCatalogue()
{
    // One shared instance, created when French is first asked for and destroyed at normal program
    // exit. Being const, it can be default-built this way only while the class has no plain
    // members without an initial value; adding an uninitialised int, for example, would stop this
    // line from compiling.
    static const LFr catalogue;
    return catalogue;
}

} // namespace zarn
