#include "app/frame/zarn_app.h"

#include "app/core/prefs/preference_store.h"
#include "app/core/prefs/protected_store.h"
#include "app/core/settings/settings_keys.h"
#include "app/frame/app_entry.h"
#include "app/frame/desktop_window.h"
#include "app/foundation/language_cell.h"
#include "app/frame/qt_translations.h"
#include "app/frame/remote_control.h"
#include "app/frame/resize_border.h"
#include "app/frame/routed_view.h"
#include "app/foundation/router.h"
#include "app/foundation/theme.h"
#include "app/frame/theme_binding.h"
#include "app/frame/tunnel_notices.h"
#include "app/widgets/binder/connection_binder_view.h"
#include "app/widgets/button_activation.h"
#include "app/widgets/motion.h"
#include "app/widgets/overlay/overlay_layer.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

namespace zarn {

namespace {

// The old theme's picture, fading out over the new one.
class ThemeFade : public QWidget {
public:
    ThemeFade(const QPixmap &before, QWidget *parent) : QWidget(parent), m_before(before)
    {
        setObjectName(QStringLiteral("ThemeFade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(parent->rect());
        m_fade.setParent(this);
        m_fade.setDuration(200);
        m_fade.setStartValue(1.0);
        m_fade.setEndValue(0.0);
        connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_opacity = v.toReal();
            update();
        });
        connect(&m_fade, &QVariantAnimation::finished, this, &QObject::deleteLater);
        show();
        raise();
        m_fade.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.drawPixmap(0, 0, m_before);
    }

private:
    QPixmap m_before;
    QVariantAnimation m_fade;
    qreal m_opacity = 1;
};

} // namespace

ZarnApp::ZarnApp(std::unique_ptr<AppGraph> graph, app::WindowFacility &window, app::TrayFacility &tray,
                 Timing timing, Start start, QWidget *parent)
    : QWidget(parent), m_graph(std::move(graph)), m_fontsFolder(std::move(start.fontsFolder))
{
    setObjectName(QStringLiteral("ZarnApp"));
    AppContext &context = m_graph->context();
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    activateButtonsAlike(*application);
    m_theme = std::make_unique<ThemeBinding>(*application, context.settings(), window);
    m_language = std::make_unique<LanguageCell>(context.settings(), &LanguageCell::platformLocale);
    new QtTranslations(*m_language, this);
    m_router = std::make_unique<Router>(context.auth());

    // From the outside in; each wrapper takes the next as its child.
    m_border = new ResizeBorder(window, this);
    m_binderView = new ConnectionBinderView(context, timing.binder);
    m_overlay = new OverlayLayer(this);
    // A message on show is written again in the new language.
    const auto retranslateOverlay = [this] { m_overlay->retranslate(m_language->catalogue().messageRole()); };
    connect(m_language.get(), &CellBase::changed, m_overlay, retranslateOverlay);
    retranslateOverlay();
    m_services = std::make_unique<AppServices>(
        AppServices{context, m_binderView->binder(), *m_router, *m_language, *m_overlay, window, tray});
    m_trayView = new TrayIntegration(*m_services, tray, timing.tray);
    m_notices = new TunnelNotices(*m_services, tray, this);
    m_border->setChild(m_trayView);
    m_trayView->setChild(m_binderView);
    m_splash = new SplashGate(*m_services, timing.splash);
    m_binderView->setChild(m_splash);
    m_routed = new RoutedView(*m_services);
    m_splash->setChild(m_routed);
    connect(m_splash, &SplashGate::firstFramePainted, this, &ZarnApp::afterFirstFrame);
    connect(&context.auth(), &AuthController::changed, this, [this] {
        if (m_afterFirstFrame && m_graph->context().auth().sessionLookedUp())
            startPage();
    });
    connect(m_splash, &SplashGate::finished, this, &ZarnApp::startPage);
    if (start.hidden)
        afterFirstFrame();
    m_overlay->raise();

    connect(m_theme.get(), &ThemeBinding::aboutToChange, this, &ZarnApp::crossFadeTheme);
}

ZarnApp::~ZarnApp()
{
    // The views hold references into the graph and the services: they go before them, and the
    // overlay last, so a dialog still open answers "no" to a caller that is already gone.
    delete m_notices;
    delete m_border;
    delete m_overlay;
}

void ZarnApp::serveRemoteControl(channel::BinaryMessenger &messenger)
{
    m_remote = std::make_unique<RemoteControl>(*m_services, messenger);
}

void ZarnApp::resizeEvent(QResizeEvent *)
{
    m_border->setGeometry(rect());
}

void ZarnApp::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange && m_language)
        m_language->refresh();
    QWidget::changeEvent(event);
}

void ZarnApp::afterFirstFrame()
{
    if (std::exchange(m_afterFirstFrame, true))
        return;
    if (!m_fontsFolder.isEmpty())
        loadBundledFonts(m_fontsFolder);
    // The session's restore, the tray icon, the binder and the boot, started before the first
    // frame, would run their first steps (the keyring, the network stack, drawing the icons, a
    // fleet round) ahead of the window system's expose and hold that frame back.
    context().auth().startRestore();
    m_trayView->showIcon();
    m_binderView->start();
    m_splash->startBoot();
    // The page follows the saved session's lookup, so that a keyring that answers late does not
    // get the sign-in screen built first; the end of the boot starts it in any case.
    if (context().auth().sessionLookedUp())
        startPage();
}

void ZarnApp::startPage()
{
    m_routed->start();
}

void ZarnApp::crossFadeTheme()
{
    if (!isVisible() || Motion::reduced() || width() <= 0 || height() <= 0)
        return;
    new ThemeFade(grab(), this);
}

ZarnApp *startZarnApp(app::AppRuntime &runtime, AppOptions options, ZarnApp::Timing timing)
{
    auto preferences = std::make_unique<PreferenceStore>(options.preferencesFile);
    const bool startMinimized =
        preferences->getBool(QString::fromLatin1(settings_keys::startMinimized)).value_or(false);
    initDesktopWindow(runtime.window, startMinimized, runtime.tray.isAvailable());
    options.context.restore = AuthController::Restore::whenAsked; // asked for after the first frame
    auto graph = std::make_unique<AppGraph>(std::move(preferences), options.openSecrets(), runtime.messenger,
                                            std::move(options.context));
    if (runtime.network) {
        // The engine hears of the network and of sleep directly: it decides what a change means.
        SingBoxEngine &engine = graph->context().vpnEngine();
        engine.networkChanged(runtime.network->online());
        QObject::connect(runtime.network, &app::NetworkFacility::onlineChanged, &engine,
                         [&engine](bool online) { engine.networkChanged(online); });
        QObject::connect(runtime.network, &app::NetworkFacility::resumed, &engine, [&engine] { engine.resumed(); });
    }
    auto *root = new ZarnApp(std::move(graph), runtime.window, runtime.tray, timing,
                             ZarnApp::Start{startMinimized, options.fontsFolder}, runtime.container);
    root->serveRemoteControl(runtime.messenger);
    auto *layout = new QVBoxLayout(runtime.container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(root);
    return root;
}

} // namespace zarn
