/*
 * Builds the settings page once, as cards of rows inside a scroll area, and keeps it in step with
 * the settings controller, the account and the language. The constructor creates the widgets and
 * connects them; after that data runs in a circle: a click starts a write to the controller, whose
 * changed signal calls showSettings, which copies the stored values back into the controls. A
 * language change goes through retranslate, which ends by refreshing the settings and the account
 * too. The speed sheet and the update check are coroutines that wait for an answer, so the screen
 * may be gone when they resume.
 */
#include "app/features/settings/settings_screen.h"

#include "app/core/links/open_https.h"
#include "app/core/links/site_links.h"
#include "app/core/settings/bandwidth_profile.h"
#include "app/core/state/app_context.h"
#include "app/core/update/app_update.h"
#include "app/features/settings/fixed_texts.h"
#include "app/features/settings/standard_labels.h"
#include "app/foundation/app_services.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/router.h"
#include "app/foundation/runtime.h"
#include "app/foundation/theme.h"
#include "app/widgets/button_activation.h"
#include "app/widgets/clear_scroll_area.h"
#include "app/widgets/forms/drop_down.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/forms/list_row.h"
#include "app/widgets/forms/option_sheet.h"
#include "app/widgets/forms/progress_spinner.h"
#include "app/widgets/marks/glass_card.h"
#include "app/widgets/overlay/alert_dialog.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "app/widgets/visuals/material_icons.h"
#include "app/widgets/visuals/toggle_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace zarn {

namespace {

// Compared with the width of the whole window, not of this screen: 900 and up gets the wide
// margins.
constexpr int kWideFrom = 900;

// The position in this array is the index in the appearance drop-down, so the order must match the
// texts retranslate passes to setChoices: system, dark, light. Choosing index 1 therefore stores
// ThemeMode::dark.
constexpr ThemeMode kThemeChoices[] = {ThemeMode::system, ThemeMode::dark, ThemeMode::light};

// A short gold bar, then the heading in bold.
class SectionHeading : public QWidget {
public:
    // Takes over a label made by the caller, who keeps the pointer to change its text later; the
    // label becomes a child of this widget and is deleted with it.
    explicit SectionHeading(QLabel *text)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(30, 14, 0, 2); // room for the bar
        text->setParent(this);
        text->setFont(zarnFont(12, QFont::Bold));
        QFont font = text->font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        text->setFont(font);
        setTone(text, "muted");
        row->addWidget(text, 1);
        m_text = text;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgb(tone::gold));
        // The bar follows the label's laid-out position, so it stays level with the text at any
        // row height. It covers x from 4 to 20, inside the 30 pixels the layout leaves free on the
        // left.
        const int y = m_text->geometry().center().y();
        p.drawRoundedRect(QRectF(4, y - 1.5, 16, 3), 1.5, 1.5);
    }

private:
    QLabel *m_text;
};

// A card holding rows separated by thin lines.
QWidget *rowCard(std::initializer_list<QWidget *> rows)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    bool first = true;
    for (QWidget *row : rows) {
        // A divider goes before each row but the first, so three rows get two lines and a card of
        // one row gets none.
        if (!first)
            column->addWidget(new RowDivider(16));
        column->addWidget(row);
        first = false;
    }
    auto *card = new GlassCard;
    card->setPadding(0);
    card->setChild(content);
    return card;
}

// Makes a row with a switch at its end. The row is returned and the switch is handed back through
// the reference, so one call fills both of the caller's members.
ListRow *switchRow(ToggleSwitch *&toggle)
{
    auto *row = new ListRow;
    toggle = new ToggleSwitch;
    row->setTrailing(toggle);
    return row;
}

// Writes a setting; a write that fails leaves the new value in place (as the controller does) and
// there is nothing more to say on this screen.
QCoro::Task<> write(QCoro::Task<> setter)
{
    try {
        // The task is a by-value parameter, so it lives in this coroutine's own frame until the
        // write is done. The click handlers drop the task returned here; a QCoro task starts at
        // once and runs on without its handle. As exceptions end here, a caller that does await
        // this cannot tell a failed write from a good one.
        co_await std::move(setter);
    } catch (...) {
    }
}

void setSwitch(ToggleSwitch *toggle, bool on)
{
    // Only a real change: setting the same value again would cut a running slide short.
    if (toggle->isChecked() != on)
        toggle->setChecked(on);
}

} // namespace

SettingsScreen::SettingsScreen(AppServices &services, QWidget *parent)
    : QWidget(parent), m_services(services), m_versionText(QStringLiteral("…")),
      m_trayAvailable(services.tray.isAvailable())
{
    setObjectName(QStringLiteral("SettingsScreen"));
    auto *fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    m_scroll = clearScrollArea(this);
    fill->addWidget(m_scroll);

    auto *page = new QWidget;
    m_column = new QVBoxLayout(page);
    m_column->setSpacing(10);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("SettingsTitle"));
    m_title->setFont(displayStyle(QColor(), 28).font);
    setTone(m_title, "display");
    m_column->addWidget(m_title);
    m_welcome = new QLabel;
    m_welcome->setFont(zarnFont(14));
    setTone(m_welcome, "muted");
    m_column->addWidget(m_welcome);

    // Adds a heading and its card to the page. Headings are collected in call order and get their
    // texts by position in retranslate, so adding, removing or moving a section means changing the
    // list of texts there in the same way.
    const auto section = [this](QWidget *card) {
        auto *heading = new QLabel;
        m_headings.push_back(heading);
        m_column->addWidget(new SectionHeading(heading));
        m_column->addWidget(card);
    };

    m_devices = new ListRow(icon::devices);
    m_devices->setMark(ListRow::Mark::chevron);
    section(rowCard({m_devices}));

    m_protocol = new ListRow;
    m_protocol->setInformational(true);
    m_autoConnectRow = switchRow(m_autoConnect);
    m_killSwitchRow = switchRow(m_killSwitch);
    m_chinaDirectRow = switchRow(m_chinaDirect);
    m_autoReconnectRow = switchRow(m_autoReconnect);
    m_speed = new ListRow;
    m_speed->setMark(ListRow::Mark::chevron);
    m_mixedStackRow = switchRow(m_mixedStack);
    section(rowCard({m_protocol, m_autoConnectRow, m_killSwitchRow, m_chinaDirectRow, m_autoReconnectRow, m_speed,
                     m_mixedStackRow}));

    m_launchAtLoginRow = switchRow(m_launchAtLogin);
    m_startMinimizedRow = switchRow(m_startMinimized);
    m_notificationsRow = switchRow(m_notifications);
    m_languageRow = new ListRow;
    m_language = new DropDown;
    m_languageRow->setTrailing(m_language);
    m_appearanceRow = new ListRow;
    m_appearance = new DropDown;
    m_appearanceRow->setTrailing(m_appearance);
    section(rowCard({m_launchAtLoginRow, m_startMinimizedRow, m_notificationsRow, m_languageRow, m_appearanceRow}));

    m_contact = new ListRow;
    m_contact->setMark(ListRow::Mark::external);
    m_privacy = new ListRow;
    m_privacy->setMark(ListRow::Mark::external);
    m_terms = new ListRow;
    m_terms->setMark(ListRow::Mark::external);
    section(rowCard({m_contact, m_privacy, m_terms}));

    m_version = new ListRow;
    m_version->setInformational(true);
    m_versionValue = new QLabel;
    m_versionValue->setFont(zarnFont(13.5, QFont::Medium));
    setTone(m_versionValue, "muted");
    m_versionValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_version->setTrailing(m_versionValue);
    // The row's trailing widget holds both an icon and a spinner, of which showChecking shows one
    // at a time. The icon has no member; it is found again by its object name, so the name here
    // and the one in showChecking must stay the same.
    m_update = new ListRow;
    m_updateMark = new QWidget;
    auto *markRow = new QHBoxLayout(m_updateMark);
    markRow->setContentsMargins(0, 0, 0, 0);
    auto *updateIcon = new QLabel(icon::glyph(icon::systemUpdate));
    updateIcon->setObjectName(QStringLiteral("UpdateIcon"));
    updateIcon->setFont(zarnIconFont(20));
    setTone(updateIcon, "muted");
    markRow->addWidget(updateIcon);
    m_spinner = new ProgressSpinner(18);
    m_spinner->hide();
    markRow->addWidget(m_spinner);
    m_update->setTrailing(m_updateMark);
    section(rowCard({m_version, m_update}));
    m_column->addStretch(1);
    // The scroll area takes ownership of the page, and with it of the rows and labels placed in
    // its layouts.
    m_scroll->setWidget(page);

    // The lambdas below keep this reference, so the controller has to outlive the screen. The
    // connections themselves end with the screen, which is their context object.
    SettingsController &settings = services.context.settings();
    connect(m_devices, &QAbstractButton::clicked, this, [&services] { services.router.go(Route::account); });
    // The switches are connected through clicked, not toggled: Qt emits clicked for a user's
    // action but not for setChecked. That lets showSettings set a switch from the stored value
    // without starting another write.
    connect(m_autoConnect, &QAbstractButton::clicked, this, [&settings](bool on) { write(settings.setAutoConnect(on)); });
    connect(m_killSwitch, &QAbstractButton::clicked, this, [&settings](bool on) { write(settings.setKillSwitch(on)); });
    connect(m_chinaDirect, &QAbstractButton::clicked, this, [&settings](bool on) { write(settings.setChinaDirect(on)); });
    connect(m_autoReconnect, &QAbstractButton::clicked, this,
            [&settings](bool on) { write(settings.setAutoReconnect(on)); });
    connect(m_mixedStack, &QAbstractButton::clicked, this,
            [&settings](bool on) { write(settings.setWindowsMixedStack(on)); });
    connect(m_startMinimized, &QAbstractButton::clicked, this,
            [&settings](bool on) { write(settings.setStartMinimized(on)); });
    connect(m_launchAtLogin, &QAbstractButton::clicked, this,
            [&settings](bool on) { write(settings.setLaunchAtLogin(on)); });
    connect(m_notifications, &QAbstractButton::clicked, this,
            [&settings](bool on) { write(settings.setNotifications(on)); });
    connect(m_speed, &QAbstractButton::clicked, this, [this] { chooseSpeed(); });
    connect(m_language, &DropDown::chosen, this, [&settings](int index) {
        std::optional<QString> code;
        // Entry 0 is the system's language and is stored as no locale at all. The others are
        // shifted by one against the table: index 3 reads kLanguageNames[2] and stores "fr".
        // showSettings does the reverse.
        if (index > 0)
            code = QString::fromLatin1(fixed_text::kLanguageNames[index - 1].code);
        write(settings.setLocale(code));
    });
    connect(m_appearance, &DropDown::chosen, this,
            [&settings](int index) { write(settings.setThemeMode(kThemeChoices[index])); });
    connect(m_contact, &QAbstractButton::clicked, this, [this] { openPage(QStringLiteral("contact/")); });
    connect(m_privacy, &QAbstractButton::clicked, this, [this] { openPage(QStringLiteral("privacy/")); });
    connect(m_terms, &QAbstractButton::clicked, this, [this] { openPage(QStringLiteral("terms/")); });
    connect(m_update, &QAbstractButton::clicked, this, [this] { checkForUpdate(); });
    connect(&settings, &SettingsController::changed, this, &SettingsScreen::showSettings);
    connect(&services.context.auth(), &AuthController::changed, this, &SettingsScreen::showAccount);
    connect(&services.language, &CellBase::changed, this, &SettingsScreen::retranslate);

    // The version is part of the build, so it is known at once.
    m_versionText = installedVersion().text();
    // Gives the page its first texts and values. It touches nearly every widget member, so it can
    // run only once they have been created.
    retranslate();
    // Last: setting a sheet sends a style change, which the handlers here expect a built page for.
    useZarnSheet(this);
}

void SettingsScreen::retranslate()
{
    const L &l = m_services.language.catalogue();
    m_title->setText(l.settingsTitle());
    // One text for each section call in the constructor, in the same order. The loop runs over the
    // labels and indexes this array without a check, so it must not be shorter than m_headings.
    const QString headings[] = {l.sectionAccount(), l.sectionConnection(), l.sectionApp(), l.sectionSupport(),
                                l.sectionAbout()};
    for (qsizetype i = 0; i < m_headings.size(); ++i)
        m_headings[i]->setText(headings[i]);
    m_devices->setTitle(l.devicesTitle());
    m_protocol->setTitle(l.protocol());
    m_protocol->setSubtitle(l.protocolName());
    m_autoConnectRow->setTitle(l.autoConnect());
    m_killSwitchRow->setTitle(l.killSwitch());
    m_killSwitchRow->setSubtitle(l.killSwitchHint());
    m_chinaDirectRow->setTitle(l.chinaDirect());
    m_chinaDirectRow->setSubtitle(l.chinaDirectHint());
    m_autoReconnectRow->setTitle(l.autoReconnect());
    m_speed->setTitle(fixed_text::connectionSpeed());
    m_mixedStackRow->setTitle(fixed_text::mixedStack());
    m_mixedStackRow->setSubtitle(fixed_text::mixedStackHint());
    m_startMinimizedRow->setTitle(l.startMinimized());
    // Without a tray the switch still does something, and says what.
    m_startMinimizedRow->setSubtitle(m_trayAvailable ? l.startMinimizedHint() : l.startMinimizedNoTray());
    m_launchAtLoginRow->setTitle(l.launchAtLogin());
    m_launchAtLoginRow->setSubtitle(l.launchAtLoginHint());
    m_notificationsRow->setTitle(l.notifications());
    m_notificationsRow->setSubtitle(l.notificationsHint());
    m_languageRow->setTitle(l.language());
    m_appearanceRow->setTitle(l.appearance());
    m_contact->setTitle(l.contactUs());
    m_contact->setSubtitle(l.contactUsHint());
    m_privacy->setTitle(l.privacyPolicy());
    m_terms->setTitle(l.termsOfService());
    m_version->setTitle(l.version());
    m_update->setTitle(l.checkForUpdate());
    // A switch or drop-down is named by its row.
    const std::pair<ListRow *, QWidget *> named[] = {
        {m_autoConnectRow, m_autoConnect}, {m_killSwitchRow, m_killSwitch},     {m_chinaDirectRow, m_chinaDirect},
        {m_autoReconnectRow, m_autoReconnect}, {m_mixedStackRow, m_mixedStack}, {m_startMinimizedRow, m_startMinimized},
        {m_launchAtLoginRow, m_launchAtLogin}, {m_notificationsRow, m_notifications},
        {m_languageRow, m_language},         {m_appearanceRow, m_appearance},
    };
    // Runs after the titles and subtitles are set, because it copies them; done earlier, a screen
    // reader would be given the texts of the previous language.
    for (const auto &[row, control] : named) {
        control->setAccessibleName(row->title());
        control->setAccessibleDescription(row->subtitle());
    }
    // The system entry comes first and the table's names follow in table order, which is what
    // makes a table position plus one the drop-down index.
    QStringList languages{l.languageSystem()};
    for (const auto &language : fixed_text::kLanguageNames)
        languages.push_back(QString::fromUtf16(language.name));
    m_language->setChoices(languages);
    m_appearance->setChoices({l.appearanceSystem(), l.appearanceDark(), l.appearanceLight()});
    // Comes after the new choices are in place, so that the current index is chosen among them. It
    // also rewrites the speed subtitle, and showAccount below renews the greeting in the new
    // language.
    showSettings();
    showAccount();
}

// Copies the controller's values into the controls and stores nothing, so it may be called at any
// time and repeatedly. It serves the changed signal, retranslate and showEvent alike.
void SettingsScreen::showSettings()
{
    const SettingsController &settings = m_services.context.settings();
    setSwitch(m_autoConnect, settings.autoConnect());
    setSwitch(m_killSwitch, settings.killSwitch());
    setSwitch(m_chinaDirect, settings.chinaDirect());
    setSwitch(m_autoReconnect, settings.autoReconnect());
    setSwitch(m_mixedStack, settings.windowsMixedStack());
    setSwitch(m_startMinimized, settings.startMinimized());
    setSwitch(m_launchAtLogin, settings.launchAtLogin());
    setSwitch(m_notifications, settings.notifications());
    m_speed->setSubtitle(QString::fromUtf8(bandwidthLabel(settings.bandwidth())));
    // Stays 0, the system entry, when no locale is stored or the stored one is not in the table:
    // an empty optional equals none of the codes. With "ru", the match at i = 3 gives index 4.
    int language = 0;
    for (int i = 0; i < static_cast<int>(std::size(fixed_text::kLanguageNames)); ++i) {
        if (settings.locale() == QLatin1String(fixed_text::kLanguageNames[i].code))
            language = i + 1;
    }
    m_language->setCurrentIndex(language);
    for (int i = 0; i < static_cast<int>(std::size(kThemeChoices)); ++i) {
        if (kThemeChoices[i] == settings.themeMode())
            m_appearance->setCurrentIndex(i);
    }
    m_versionValue->setText(m_versionText);
    m_versionValue->setAccessibleName(m_versionText);
    m_version->setAccessibleDescription(m_versionText);
    showChecking();
}

void SettingsScreen::showAccount()
{
    // Without an account the catalogue's greeting is made with an empty name.
    const auto &account = m_services.context.auth().account();
    m_welcome->setText(m_services.language.catalogue().settingsWelcome(account ? account->username : QString()));
}

// Brings the update row in line with m_checking; call it after each change of that flag. While a
// check runs the row is disabled, the spinner replaces the icon and the row is marked busy for
// assistive tools.
void SettingsScreen::showChecking()
{
    m_update->setEnabled(!m_checking);
    m_updateMark->findChild<QLabel *>(QStringLiteral("UpdateIcon"))->setVisible(!m_checking);
    m_spinner->setVisible(m_checking);
    setAccessibleBusy(m_update, m_checking);
}

void SettingsScreen::resizeEvent(QResizeEvent *event)
{
    const QWidget *top = window();
    // A window 900 wide gets margins of 24, one of 899 gets 16. The value is worked out only when
    // this screen itself is resized.
    const int margin = top && top->width() >= kWideFrom ? 24 : 16;
    m_column->setContentsMargins(margin, margin, margin, margin);
    QWidget::resizeEvent(event);
}

void SettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (std::exchange(m_trayAvailable, m_services.tray.isAvailable()) != m_trayAvailable)
        retranslate(); // shows the settings too
    else
        showSettings();
}

QString SettingsScreen::pageLanguage() const
{
    return m_services.context.settings().locale().value_or(m_services.language.code());
}

QCoro::Task<> SettingsScreen::openPage(QString page)
{
    // The page name is taken by value, so it stays valid in the coroutine however long the call
    // takes and whatever the caller does with its own string.
    co_await openHttps(siteUrl(page, pageLanguage()));
}

QCoro::Task<> SettingsScreen::chooseSpeed()
{
    SettingsController &settings = m_services.context.settings();
    QStringList labels;
    // Remains 0 if the stored profile is not among the listed ones, so the sheet then opens with
    // the first entry as the current one.
    int current = 0;
    for (std::size_t i = 0; i < kBandwidthProfiles.size(); ++i) {
        labels.push_back(QString::fromUtf8(bandwidthLabel(kBandwidthProfiles[i])));
        if (kBandwidthProfiles[i] == settings.bandwidth())
            current = static_cast<int>(i);
    }
    auto *sheet = new OptionSheet(fixed_text::connectionSpeed(), labels, current);
    // The screen may be destroyed while the sheet is open. After this line only the local
    // reference to the controller is used, never a member.
    const int answer = co_await m_services.overlay.exec(sheet);
    // Closing the sheet without a choice gives no index and writes nothing. Labels were added in
    // the order of kBandwidthProfiles, so the index leads straight back to the profile.
    if (const std::optional<int> chosen = OptionSheet::chosenIndex(answer))
        co_await write(settings.setBandwidth(kBandwidthProfiles[static_cast<std::size_t>(*chosen)]));
}

QCoro::Task<> SettingsScreen::checkForUpdate()
{
    if (m_checking)
        co_return;
    m_checking = true;
    showChecking();
    // These references are taken now because members must not be read after a wait until self has
    // been tested: leaving the screen may delete it while the request is under way.
    AuthController &auth = m_services.context.auth();
    OverlayLayer &overlay = m_services.overlay;
    LanguageCell &language = m_services.language;
    QPointer<SettingsScreen> self(this);
    std::optional<AppUpdateInfo> release;
    bool failed = false;
    try {
        AppUpdate update(auth.api());
        release = co_await update.check();
    } catch (...) {
        // Only noted here; the message waits until it is known that the screen still exists, so a
        // check that outlives its screen ends silently.
        failed = true;
    }
    if (!self)
        co_return;
    const L &l = language.catalogue();
    if (failed) {
        overlay.showMessage(language.phrase(&L::updateFailed));
    } else if (!release || !release->isNewer()) {
        overlay.showMessage(language.phrase(&L::updateUpToDate));
    } else {
        auto *dialog = new AlertDialog(l.checkForUpdate(), l.updateAvailable(release->version));
        dialog->setObjectName(QStringLiteral("UpdateDialog"));
        dialog->addAction(standardCancelLabel(language.code()), AlertDialog::ActionStyle::text, OverlayPanel::kRejected);
        dialog->addAction(l.updateOpenDownload(), AlertDialog::ActionStyle::filled, 1);
        // m_checking is still true while the dialog is open, so the row stays disabled and a
        // second call returns at once. The answer 1 tested below is the value given to the
        // download action above.
        const int answer = co_await overlay.exec(dialog);
        if (!self)
            co_return;
        // The client never fetches or runs the installer itself: the browser gets the page.
        if (answer == 1)
            co_await openHttps(QUrl(release->setupUrl));
        if (!self)
            co_return;
    }
    m_checking = false;
    showChecking();
}

} // namespace zarn
