// Simplified Chinese texts. Counts and seconds come before their words, as Chinese reads them.
#include "app/l10n/catalogues.h"

namespace zarn {
namespace {

using namespace Qt::StringLiterals;

// Returns the Simplified Chinese wording for the same kinds of text: connection states, locations,
// sign-in, account, settings and notices. Fixed texts are plain literals, and the few methods with
// a parameter join it into the sentence at call time. Where a text speaks to the user directly it
// says 你 and not the formal 您, and new rows should match. Nothing is stored between calls, so
// order does not matter. chineseCatalogue() gives out the shared instance, since the class itself
// cannot be named outside this source.
class LZh final : public L {
public:
    // The bare language code, without a script part, although the texts are in Simplified
    // characters. A Traditional catalogue would need a code that sets it apart from this one.
    QString languageCode() const override { return u"zh"_s; }

    // Home screen
    QString statusConnected() const override { return u"已安全连接"_s; }
    // Progress texts take the form 正在…… with a closing ellipsis. The shorter title bar rows, such
    // as statusBarConnecting(), use 中 after the verb instead and drop the ellipsis.
    QString statusConnecting() const override { return u"正在连接…"_s; }
    QString statusDisconnected() const override { return u"未连接"_s; }
    QString statusDisconnecting() const override { return u"正在断开…"_s; }
    QString stageSelecting() const override { return u"正在选择最佳线路…"_s; }
    QString stageHandshake() const override { return u"正在握手…"_s; }
    QString stageEncrypting() const override { return u"正在加密…"_s; }
    QString stageReconnecting() const override { return u"正在重新连接…"_s; }
    QString stageWaitingForNetwork() const override { return u"正在等待网络…"_s; }
    // 此网络 makes clear that the network itself wants the sign-in. Without it the line could be
    // taken for the account sign-in of tabSignIn().
    QString stageSignInRequired() const override { return u"此网络要求先登录"_s; }
    QString openSignInPage() const override { return u"打开登录页面"_s; }
    QString tagline() const override { return u"安静连接，直达线路。"_s; }
    QString zarnSecure() const override { return u"ZARN SECURE"_s; }
    QString tapToConnect() const override { return u"点击连接"_s; }
    QString tapToDisconnect() const override { return u"点击断开"_s; }
    QString sessionDuration() const override { return u"连接时长"_s; }
    QString download() const override { return u"下载"_s; }
    QString upload() const override { return u"上传"_s; }
    QString latency() const override { return u"延迟"_s; }
    QString latencyGreat() const override { return u"极佳"_s; }
    QString errConnect() const override { return u"连接失败，将尝试其他线路。"_s; }
    // The quotes around 是 are the curly pair, which the compiler reads as ordinary characters.
    // Typing straight quotes in their place would end the literal early.
    QString errNeedAdmin() const override { return u"Zarn 需要管理员权限。请关闭后重新打开，并选择“是”。"_s; }
    QString errNoPlugin() const override { return u"此安装缺少隧道引擎。"_s; }
    QString errTunBusy() const override { return u"另一个 VPN 正占用网卡。请关闭其他 VPN 应用后重试。"_s; }
    QString errUnreachable() const override { return u"当前网络无法连到任何线路。请换一个位置再试。"_s; }
    // Tells the user that nodes are issued once the plan is active, so an empty list reads as a
    // matter of waiting and not as a connection fault.
    QString noLiveLocations() const override { return u"暂无可用节点。套餐激活后会下发节点。"_s; }
    QString networkError() const override { return u"无法连接服务器，请检查网络后重试。"_s; }
    QString vpnHelpTitle() const override { return u"专用隧道"_s; }
    // Names Windows and administrator rights, while vpnHelpBodyPassword() speaks of the system in
    // general and of a password. The closing sentence about not recording browsing is the same in
    // both and should be edited in both.
    QString vpnHelpBody() const override
    {
        return u"Windows 可能要求管理员权限，以便创建专用隧道。我们不会记录你的浏览内容。"_s;
    }
    QString vpnHelpBodyPassword() const override
    {
        return u"系统可能要求输入管理员密码，以便创建专用隧道。我们不会记录你的浏览内容。"_s;
    }
    QString messageRole() const override { return u"消息"_s; }
    QString cancel() const override { return u"取消"_s; }
    // The label means "split traffic mode", whatever the method name suggests. Its hint says the
    // same: domestic sites connect directly and the remaining traffic takes the VPN.
    QString modeGlobal() const override { return u"分流模式"_s; }
    QString modeGlobalHint() const override { return u"国内网站直连，其余流量走 VPN。"_s; }
    QString modeSmart() const override { return u"智能选路"_s; }
    // Covers both positions of the switch. When it is off, the node the user chose stays in use,
    // which is the behaviour that modeFixedHint() also promises.
    QString modeSmartHint() const override { return u"自动使用最快的节点。关闭后将固定使用你选择的节点。"_s; }
    QString modeFixed() const override { return u"固定 IP"_s; }
    QString modeFixedHint() const override { return u"固定在当前节点，IP 不会跳到其他国家。"_s; }
    QString modeGhost() const override { return u"隐身模式"_s; }
    // Names the extra relay node and the loss of speed in one sentence, so the user sees the price
    // before turning the mode on.
    QString modeGhostHint() const override { return u"在链路中多加一个中转节点，速度会变慢。"_s; }

    // Locations screen
    QString searchLocations() const override { return u"搜索城市或国家"_s; }
    QString filterAll() const override { return u"全部"_s; }
    QString filterLowLatency() const override { return u"低延迟"_s; }
    QString filterStreaming() const override { return u"流媒体"_s; }
    QString filterPremium() const override { return u"高级"_s; }
    QString filterGaming() const override { return u"游戏"_s; }
    QString savedRoutes() const override { return u"收藏"_s; }
    QString regionAsia() const override { return u"亚洲"_s; }
    QString regionAmericas() const override { return u"美洲"_s; }
    QString regionEurope() const override { return u"欧洲"_s; }
    // Chinese nouns do not change with number, so one phrase with the measure word 个 serves for
    // any count: 1 gives "1 个节点可用" and 0 gives "0 个节点可用". The space before 个 belongs to the
    // literal and keeps the digits apart from the characters.
    QString nodesAvailable(int count) const override { return QString::number(count) + u" 个节点可用"_s; }
    QString smartFastest() const override { return u"智能优选"_s; }
    QString smartFastestHint() const override { return u"使用延迟最低的节点，变慢时自动切换。"_s; }
    QString premiumTag() const override { return u"高级线路"_s; }

    // Desktop shell and title bar
    QString navHome() const override { return u"连接"_s; }
    QString navLocations() const override { return u"节点"_s; }
    QString statusBarConnected() const override { return u"已连接"_s; }
    QString statusBarConnecting() const override { return u"连接中"_s; }
    QString statusBarReconnecting() const override { return u"重新连接中"_s; }
    QString statusBarNoNetwork() const override { return u"无网络"_s; }
    QString statusBarSignIn() const override { return u"需要登录网络"_s; }
    // The same text as statusDisconnected(), in a separate method so that the title bar can be
    // shortened without changing the home screen.
    QString statusBarOff() const override { return u"未连接"_s; }

    // Tray and quit
    QString quitConfirmTitle() const override { return u"退出 Zarn VPN？"_s; }
    // Says that the VPN is cut and that nothing keeps running in the background. Both statements
    // have to stay true of what the quit action does.
    QString quitConfirmBody() const override { return u"将断开 VPN 并完全退出，不会在后台继续运行。"_s; }
    QString quitConfirmAction() const override { return u"退出"_s; }

    // Desktop notifications
    QString noticeConnected(const QString &location) const override { return u"已连接 · "_s + location; }
    QString noticeConnectedBody() const override { return u"你的流量现在经由隧道传输。"_s; }
    QString noticeDropped() const override { return u"连接已中断"_s; }
    QString noticeFailed() const override { return u"无法连接"_s; }
    QString noticeNoNetwork() const override { return u"正在等待网络"_s; }
    QString noticeNoNetworkBody() const override { return u"网络恢复后，隧道会自动重新连接。"_s; }
    // Gives the order of events: the user signs in on the page first, and the tunnel comes back by
    // itself afterwards. No further tap on connect is asked for.
    QString noticeSignInBody() const override { return u"请在应用中打开登录页面；登录后隧道会自动恢复。"_s; }

    // Sign-in screens
    QString tabSignIn() const override { return u"登录"_s; }
    QString tabCreate() const override { return u"注册账户"_s; }
    QString welcomeBack() const override { return u"欢迎回来"_s; }
    QString signInLead() const override { return u"登录后即可连接并管理你的套餐。"_s; }
    QString createTitle() const override { return u"创建账户"_s; }
    QString createLead() const override { return u"一个账户，所有设备通用。只需一分钟。"_s; }
    QString identifierLabel() const override { return u"邮箱、用户名或账户 ID"_s; }
    QString emailLabel() const override { return u"邮箱地址"_s; }
    QString emailHint() const override { return u"name@example.com"_s; }
    QString passwordLabel() const override { return u"密码"_s; }
    QString showPassword() const override { return u"显示密码"_s; }
    QString forgotPassword() const override { return u"忘记密码？"_s; }
    QString forgotTitle() const override { return u"重置密码"_s; }
    // The code is promised only if the account exists, so the text does not tell whether the
    // address is registered. Keep 如果 when rewording.
    QString forgotLead() const override { return u"输入账户绑定的邮箱。如果账户存在，我们会发送验证码。"_s; }
    QString sendCode() const override { return u"发送验证码"_s; }
    QString sendResetCode() const override { return u"发送重置验证码"_s; }
    QString signInWithId() const override { return u"使用 ID 登录"_s; }
    QString idOnlyLead() const override { return u"输入账户 ID，无需密码。"_s; }
    QString accountIdHint() const override { return u"在其他设备上用此 ID 登录，即可关联到同一账户。"_s; }
    QString emailCodeSignIn() const override { return u"通过邮箱验证码注册"_s; }
    QString otherWays() const override { return u"其他方式"_s; }
    QString backToSignIn() const override { return u"返回登录"_s; }
    QString verifyTitle() const override { return u"输入验证码"_s; }
    // The address goes in the middle because 向 puts the recipient before the verb, so the sentence
    // is built from two halves. Each half carries the space that separates it from the address.
    // The 6 is fixed text and has to match the length of the code sent.
    QString verifySubtitle(const QString &address) const override
    {
        return u"我们已向 "_s + address + u" 发送 6 位验证码。"_s;
    }
    QString verifyContinue() const override { return u"继续"_s; }
    QString codeExpires() const override
    {
        // The ten minutes are written into the sentence and not taken from a value, so a different
        // lifetime for the code means editing this line.
        return u"验证码 10 分钟内有效。如果收件箱里没有，请查看垃圾邮件。"_s;
    }
    QString codeSent() const override { return u"新的验证码已发送到你的邮箱。"_s; }
    QString resendCode() const override { return u"重新发送"_s; }
    // The number opens the sentence, so 30 gives "30 秒后可重发" and 1 needs no other wording. Zero is
    // not a special case and would read "0 秒后可重发".
    QString resendIn(int seconds) const override { return QString::number(seconds) + u" 秒后可重发"_s; }
    // The full-width colon brings its own spacing, so no space follows it. The code is a string,
    // which keeps any leading zeros.
    QString devCodeHint(const QString &code) const override { return u"演示验证码："_s + code; }
    QString emailNotDelivered() const override
    {
        return u"服务器暂时无法发送邮件。如果你已有账户，请返回并使用密码登录。"_s;
    }
    QString credsTitle() const override { return u"设置你的账户"_s; }
    QString credsSubtitle() const override { return u"设置用户名和密码即可完成。"_s; }
    QString usernameLabel() const override { return u"用户名"_s; }
    QString usernameHint() const override { return u"设置一个用户名"_s; }
    // The limit of 8 appears again in resetLead() and passwordTooShort(), so the three rows have
    // to change together.
    QString passwordHint() const override { return u"至少 8 个字符"_s; }
    QString confirmPasswordLabel() const override { return u"确认密码"_s; }
    QString finish() const override { return u"完成"_s; }
    QString resetTitle() const override { return u"设置新密码"_s; }
    QString resetLead() const override { return u"至少 8 个字符，包含字母和数字。"_s; }
    QString resetVerifyTitle() const override { return u"输入重置验证码"_s; }
    QString newPasswordLabel() const override { return u"新密码"_s; }
    QString saveNewPassword() const override { return u"保存密码"_s; }
    QString fillAccountId() const override { return u"请输入账户 ID。"_s; }
    QString fillAllFields() const override { return u"请输入账户和密码。"_s; }
    QString invalidEmail() const override { return u"请输入有效的邮箱地址。"_s; }
    QString passwordMismatch() const override { return u"两次密码不一致。"_s; }
    QString passwordTooShort() const override { return u"密码至少需要 8 个字符。"_s; }
    QString usernameTooShort() const override { return u"用户名至少需要 3 个字符。"_s; }
    QString wrongCode() const override { return u"验证码错误，请重试。"_s; }
    // Names account and password together, so the user is not told which of the two was wrong.
    // Splitting it into two messages would give that away.
    QString wrongPassword() const override { return u"账户或密码不正确。"_s; }
    // About repeated attempts, with a wait of a few minutes. tooManyAttempts() is about requests
    // that come too often and says only to try later, so the two are not interchangeable.
    QString accountLocked() const override { return u"尝试次数过多，请等几分钟后再试。"_s; }
    QString tooManyAttempts() const override { return u"请求过于频繁，请稍后再试。"_s; }
    QString signInFailed() const override { return u"无法登录，请再试一次。"_s; }

    // Account screen
    QString accountTitle() const override { return u"账户"_s; }
    QString accountId() const override { return u"账户 ID"_s; }
    QString copied() const override { return u"已复制"_s; }
    QString devicesTitle() const override { return u"已绑定设备"_s; }
    QString thisDevice() const override { return u"本机"_s; }
    QString unpairDevice() const override { return u"解除绑定"_s; }
    QString changePassword() const override { return u"修改密码"_s; }
    QString currentPassword() const override { return u"当前密码"_s; }
    QString wrongCurrentPassword() const override { return u"当前密码不正确。"_s; }
    QString support() const override { return u"联系客服"_s; }
    // 登录 is needed here, because 退出 alone is what quitConfirmAction() uses for closing the app.
    QString signOut() const override { return u"退出登录"_s; }

    // Settings screen
    QString settingsTitle() const override { return u"设置"_s; }
    // Written as a label with a colon and not as a sentence, so any name fits after it. An empty
    // name leaves the bare label.
    QString settingsWelcome(const QString &name) const override { return u"当前账户："_s + name; }
    QString sectionConnection() const override { return u"连接"_s; }
    QString sectionApp() const override { return u"应用"_s; }
    QString sectionAccount() const override { return u"套餐与设备"_s; }
    QString sectionSupport() const override { return u"帮助与支持"_s; }
    QString sectionAbout() const override { return u"关于"_s; }
    QString autoConnect() const override { return u"启动时自动连接"_s; }
    QString autoReconnect() const override { return u"断线自动重连"_s; }
    QString killSwitch() const override { return u"断网保护"_s; }
    // Describes what happens at the moment the tunnel breaks: the computer still does not go
    // straight to the public internet. The label 断网保护 is too short to say this, so the hint has
    // to.
    QString killSwitchHint() const override { return u"隔离隧道：一旦隧道中断，电脑也不会直接连到公网。"_s; }
    QString chinaDirect() const override { return u"国内流量不走 Zarn"_s; }
    // 国内 means "within the country", so the text speaks from the view of a reader in China. It
    // gives the effect of on, then of off, and ends by asking for a reconnect after a change.
    QString chinaDirectHint() const override
    {
        return u"国内网站和应用（微信、盒马、支付宝等）走本地网络，不会看到 Zarn 的 IP。关闭后它们也将通过 VPN。更改后请重新连接。"_s;
    }
    QString protocol() const override { return u"协议"_s; }
    QString startMinimized() const override { return u"启动到托盘"_s; }
    QString startMinimizedHint() const override { return u"在系统托盘中静默启动，不弹出窗口。"_s; }
    // Stands in for startMinimizedHint() on a desktop without a tray and says that Zarn starts
    // minimised to the taskbar. The choice between the two is left to the caller.
    QString startMinimizedNoTray() const override { return u"此桌面没有系统托盘，Zarn 会改为最小化到任务栏启动。"_s; }
    // 登录 here means signing in to the computer, not to the Zarn account, which is why
    // launchAtLoginHint() adds 这台电脑.
    QString launchAtLogin() const override { return u"登录时启动"_s; }
    QString launchAtLoginHint() const override { return u"登录这台电脑时自动打开 Zarn。"_s; }
    QString notifications() const override { return u"通知"_s; }
    QString notificationsHint() const override { return u"Zarn 在后台时，隧道连接、中断或等待网络都会提醒你。"_s; }
    QString appearance() const override { return u"外观"_s; }
    QString appearanceSystem() const override { return u"跟随系统"_s; }
    QString appearanceLight() const override { return u"浅色"_s; }
    QString appearanceDark() const override { return u"深色"_s; }
    QString language() const override { return u"语言"_s; }
    // The same wording as appearanceSystem(), but for the language setting. Each can be changed
    // alone.
    QString languageSystem() const override { return u"跟随系统"_s; }
    QString contactUs() const override { return u"联系我们"_s; }
    QString contactUsHint() const override { return u"打开 Zarn 官网，给我们留言。"_s; }
    QString privacyPolicy() const override { return u"隐私政策"_s; }
    QString termsOfService() const override { return u"服务条款"_s; }
    QString version() const override { return u"版本"_s; }
    QString checkForUpdate() const override { return u"检查更新"_s; }
    // The version stands between two pieces of text, each with its own space, so "2.1" gives "新版本
    // 2.1 已发布". Inside this method the parameter hides the method version().
    QString updateAvailable(const QString &version) const override
    {
        return u"新版本 "_s + version + u" 已发布"_s;
    }
    QString updateUpToDate() const override { return u"已是最新版本"_s; }
    QString updateFailed() const override { return u"检查更新失败，请重试。"_s; }
    QString updateOpenDownload() const override { return u"下载更新"_s; }
};

} // namespace

// Hands out a const reference to one shared object, which the caller neither owns nor frees. The
// type behind it stays private to this source, so it is used through L.
const L &chineseCatalogue()
{
    // Built on the first call and reused on later ones. C++ makes concurrent first calls wait
    // until the construction is complete, so no lock is needed here.
    static const LZh catalogue;
    return catalogue;
}

} // namespace zarn
