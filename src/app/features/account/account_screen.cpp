/*
 * Builds the account page and keeps it in step with the signed-in account, its devices and the
 * chosen language. The constructor lays out widgets without texts, then fills them through the
 * same functions that later answer the controller's and the language cell's change signals. User
 * actions run as coroutines that can outlast the page or the dialog that started them, so what
 * they touch after a wait is either guarded by a QPointer or belongs to the services. The ids
 * being unpaired are kept in the page, not in the buttons, because the device rows are rebuilt
 * whenever the account changes.
 */
#include "app/features/account/account_screen.h"

#include "app/core/links/open_https.h"
#include "app/core/links/site_links.h"
#include "app/core/state/app_context.h"
#include "app/features/account/device_list.h"
#include "app/features/signin/auth_error_text.h"
#include "app/foundation/app_services.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/theme.h"
#include "app/widgets/clear_scroll_area.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/forms/icon_button.h"
#include "app/widgets/forms/list_row.h"
#include "app/widgets/forms/tabular_line_edit.h"
#include "app/widgets/forms/text_field.h"
#include "app/widgets/marks/glass_card.h"
#include "app/widgets/overlay/alert_dialog.h"
#include "app/widgets/overlay/overlay_layer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zarn {

namespace {

constexpr int kMargin = 24;

QLabel *label(qreal size, int weight, const char *tone = nullptr)
{
    auto *l = new QLabel;
    l->setFont(zarnFont(size, weight));
    l->setWordWrap(true);
    // Without a tone the label keeps the colour the style gives it.
    if (tone)
        setTone(l, tone);
    return l;
}

GlassCard *card(QWidget *content, const QMargins &padding)
{
    auto *c = new GlassCard;
    c->setPadding(padding);
    c->setChild(content);
    return c;
}

// The change-password dialog's content: an error line and the three fields.
struct PasswordForm {
    // These pointers own nothing. The fields sit in the widget's layout and are destroyed with it,
    // so a copy of this struct is usable only while the dialog holding the widget exists.
    QWidget *widget;
    QLabel *error;
    TextField *current;
    TextField *next;
    TextField *confirm;
};

PasswordForm passwordForm(const L &l)
{
    PasswordForm form{};
    form.widget = new QWidget;
    auto *column = new QVBoxLayout(form.widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    form.error = label(13, QFont::Medium, "error");
    form.error->setObjectName(QStringLiteral("PasswordDialogError"));
    form.error->hide();
    column->addWidget(form.error);
    // Each call appends to the column, so the order of the three calls below is the order on
    // screen.
    const auto field = [&](const QString &text) {
        auto *f = new TextField(icon::lockOutline);
        f->setLabel(text);
        f->setObscured(true);
        // Asks input methods neither to predict nor to remember what is typed, which obscuring the
        // text does not do by itself.
        f->edit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        column->addWidget(f);
        return f;
    };
    form.current = field(l.currentPassword());
    form.next = field(l.newPasswordLabel());
    form.confirm = field(l.confirmPasswordLabel());
    return form;
}

void showFormError(AlertDialog *dialog, const PasswordForm &form, const QString &text)
{
    // An empty text hides the line, so the same call can show an error or clear it.
    form.error->setText(text);
    form.error->setVisible(!text.isEmpty());
    // The layer sized the dialog for its content when it opened; the new line needs room, kept
    // about the same centre.
    const int height = std::max(dialog->heightForWidth(dialog->width()), dialog->sizeHint().height());
    // The dialog only grows; a shorter message later leaves it at the size it has.
    if (height > dialog->height()) {
        QRect area = dialog->geometry();
        // A dialog 300 high at y 200 that needs 320 moves its top to 190 and ends at 510, so its
        // centre stays at 350. setTop() keeps the bottom edge and so alters the height, which is
        // why the height is set afterwards.
        area.setTop(area.top() - (height - area.height()) / 2);
        area.setHeight(height);
        dialog->setGeometry(area);
    }
}

// Save in the dialog. A coroutine of its own (not a lambda's body), so that what it needs after the
// wait is in its frame, not in a connection that goes with the dialog.
QCoro::Task<> submitPasswordChange(AuthController &auth, LanguageCell &language, QPointer<AlertDialog> dialog,
                                   PasswordForm form, QPointer<QPushButton> save)
{
    // Compared before anything is sent: a mismatch costs no request and leaves Save enabled for
    // another try.
    if (form.next->text() != form.confirm->text()) {
        showFormError(dialog, form, language.catalogue().passwordMismatch());
        co_return;
    }
    // Keeps a second click from starting another request while this one is under way. Only the
    // failure path enables the button again, since success ends the dialog.
    save->setEnabled(false);
    const bool changed = co_await auth.changePassword(form.current->text(), form.next->text());
    if (!dialog)
        co_return; // closed meanwhile: its fields are gone with it
    // From here on the form and the button may be used without further checks, as nothing below
    // waits again.
    if (changed) {
        dialog->finish(1);
        co_return;
    }
    save->setEnabled(true);
    // The catalogue is fetched again after the wait, so the message follows a language changed in
    // the meantime.
    showFormError(dialog, form, localizedAuthError(language.catalogue(), auth.errorCode(), auth.error()));
}

} // namespace

AccountScreen::AccountScreen(AppServices &services, QWidget *parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("AccountScreen"));
    auto *fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    m_scroll = clearScrollArea(this);
    fill->addWidget(m_scroll);

    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(16);

    // No text is set while building; retranslate() supplies it, so each caption is written in one
    // place.
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("AccountTitle"));
    m_title->setFont(displayStyle(QColor(), 28).font);
    setTone(m_title, "display");
    column->addWidget(m_title);
    column->addSpacing(4);

    // Who: the account ID with its copy button, the e-mail, and what the ID is for.
    auto *who = new QWidget;
    auto *whoColumn = new QVBoxLayout(who);
    whoColumn->setContentsMargins(0, 0, 0, 0);
    whoColumn->setSpacing(6);
    m_idCaption = label(12.5, QFont::DemiBold, "muted");
    whoColumn->addWidget(m_idCaption);
    auto *idRow = new QHBoxLayout;
    idRow->setSpacing(8);
    m_anonId = new TabularLineEdit;
    m_anonId->setObjectName(QStringLiteral("AccountIdText"));
    m_anonId->setProperty("variant", "plain"); // reads as a line of text, not as a field
    m_anonId->setReadOnly(true);
    m_anonId->setTextMargins(-2, 0, 0, 0); // a line edit keeps 2 px before its text; the caption does not
    QFont idFont = zarnFont(16, QFont::DemiBold);
    idFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    m_anonId->setFont(idFont);
    // The stretch gives the field all the width the copy button leaves.
    idRow->addWidget(m_anonId, 1);
    m_copy = new IconButton(icon::contentCopy, 36);
    idRow->addWidget(m_copy, 0, Qt::AlignVCenter);
    whoColumn->addLayout(idRow);
    m_email = label(13, QFont::Medium, "muted");
    whoColumn->addWidget(m_email);
    whoColumn->addSpacing(4);
    m_idHint = label(12.5, QFont::Normal, "faint");
    whoColumn->addWidget(m_idHint);
    column->addWidget(card(who, QMargins(20, 18, 16, 18)));

    // The paired devices.
    auto *devices = new QWidget;
    auto *devicesColumn = new QVBoxLayout(devices);
    devicesColumn->setContentsMargins(0, 0, 0, 0);
    devicesColumn->setSpacing(4);
    m_devicesTitle = label(15, QFont::DemiBold);
    m_devicesTitle->setContentsMargins(20, 16, 20, 4);
    devicesColumn->addWidget(m_devicesTitle);
    m_model = new DeviceListModel(this);
    m_list = new DeviceListView;
    m_list->setModel(m_model);
    // Parented to the list because a view does not take ownership of its delegate.
    m_list->setItemDelegate(new DeviceDelegate(m_list));
    devicesColumn->addWidget(m_list);
    devicesColumn->addSpacing(6);
    column->addWidget(card(devices, QMargins(0, 0, 0, 0)));

    // The account's actions.
    auto *actions = new QWidget;
    auto *actionsColumn = new QVBoxLayout(actions);
    actionsColumn->setContentsMargins(0, 4, 0, 4);
    actionsColumn->setSpacing(0);
    m_changePassword = new ListRow(icon::key);
    m_changePassword->setMark(ListRow::Mark::chevron);
    actionsColumn->addWidget(m_changePassword);
    actionsColumn->addWidget(new RowDivider);
    m_support = new ListRow(icon::supportAgent);
    m_support->setMark(ListRow::Mark::chevron);
    actionsColumn->addWidget(m_support);
    column->addWidget(card(actions, QMargins(0, 0, 0, 0)));

    m_signOut = new QPushButton;
    m_signOut->setObjectName(QStringLiteral("SignOutButton"));
    m_signOut->setProperty("variant", "text");
    m_signOut->setCursor(Qt::PointingHandCursor);
    // Keeps Enter from triggering a sign-out should the page ever sit inside a dialog.
    m_signOut->setAutoDefault(false);
    m_signOut->setStyleSheet(QStringLiteral("QPushButton { color: %1; } QPushButton:hover { background-color: %2; }")
                                 .arg(QColor::fromRgb(tone::red).name(), QStringLiteral("rgba(255, 122, 127, 0.10)")));
    column->addWidget(m_signOut, 0, Qt::AlignLeft);
    // Takes up the spare height, so the cards stay at the top of a tall window.
    column->addStretch(1);
    m_scroll->setWidget(page);

    AuthController &auth = services.context.auth();
    connect(m_copy, &QAbstractButton::clicked, this, &AccountScreen::copyAccountId);
    // The returned task is dropped on purpose: QCoro starts a coroutine at once and lets it run to
    // its end even when nobody holds the task.
    connect(m_changePassword, &QAbstractButton::clicked, this, [this] { changePassword(); });
    connect(m_support, &QAbstractButton::clicked, this, [this] { contactSupport(); });
    connect(m_signOut, &QPushButton::clicked, this, [this] { signOut(); });
    // One signal covers both the account and its devices, so both parts are refreshed each time,
    // even if just one of them changed.
    connect(&auth, &AuthController::changed, this, [this] {
        showAccount();
        showDevices();
    });
    connect(&services.language, &CellBase::changed, this, &AccountScreen::retranslate);
    // The signals report later changes only, so the first fill is done by hand.
    retranslate();
    showAccount();
    showDevices();
    // Last: setting a sheet sends a style change, which the handlers here expect a built page for.
    useZarnSheet(this);
}

void AccountScreen::retranslate()
{
    // Runs on every language change and must cover every text set outside a dialog. Texts that
    // depend on the account are left to showAccount() and showDevices().
    const L &l = m_services.language.catalogue();
    m_title->setText(l.accountTitle());
    m_idCaption->setText(l.accountId());
    m_anonId->setAccessibleName(l.accountId());
    m_copy->setAccessibleName(l.accountId());
    m_copy->setToolTip(l.accountId());
    m_idHint->setText(l.accountIdHint());
    m_devicesTitle->setText(l.devicesTitle());
    m_model->setThisDeviceText(l.thisDevice());
    m_changePassword->setTitle(l.changePassword());
    m_support->setTitle(l.support());
    m_signOut->setText(l.signOut());
    m_signOut->setAccessibleName(l.signOut());
    // The row buttons are relabelled in place, so a language change does not rebuild the list. The
    // device's title comes from the property showDevices() stored, because the button itself has
    // no link to its row.
    for (QPushButton *button : m_list->findChildren<QPushButton *>()) {
        button->setText(l.unpairDevice());
        button->setAccessibleName(l.unpairDevice() + QStringLiteral(" · ") + button->property("deviceTitle").toString());
    }
}

void AccountScreen::showAccount()
{
    const auto &account = m_services.context.auth().account();
    // No account and an account with an empty ID look the same: both show the dash.
    const QString id = account ? account->anonId : QString();
    m_anonId->setText(id.isEmpty() ? QStringLiteral("—") : id);
    m_anonId->setCursorPosition(0); // where the field is narrower than the ID, its start shows
    m_email->setText(account ? account->email : QString());
    // Hidden when empty, so that it takes no line in the card.
    m_email->setVisible(!m_email->text().isEmpty());
}

void AccountScreen::showDevices()
{
    AuthController &auth = m_services.context.auth();
    // The model has to be filled first, since the loop below creates one button for each of its
    // rows.
    m_model->setDevices(auth.devices(), auth.deviceId());
    const L &l = m_services.language.catalogue();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row);
        // The device in use gets no unpair button; leaving it is what signing out is for.
        if (index.data(DeviceListModel::isThisDeviceRole).toBool())
            continue;
        const QString id = index.data(DeviceListModel::idRole).toString();
        auto *button = new QPushButton(l.unpairDevice());
        button->setProperty("variant", "text");
        // unpairButton() and setUnpairEnabled() find the button by this property, and
        // retranslate() reads the title stored next to it.
        button->setProperty("deviceId", id);
        button->setProperty("deviceTitle", index.data().toString());
        button->setAccessibleName(l.unpairDevice() + QStringLiteral(" · ") + index.data().toString());
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        // A list rebuilt while an unpair is running must not offer that device again, so the new
        // button starts disabled.
        button->setEnabled(!m_unpairing.contains(id));
        // Captures the id rather than the row or index, which may stand for another device after a
        // rebuild.
        connect(button, &QPushButton::clicked, this, [this, id] { unpair(id); });
        // Right-aligned in the row, vertically centred.
        auto *holder = new QWidget;
        auto *line = new QHBoxLayout(holder);
        line->setContentsMargins(0, 0, 12, 0);
        line->addStretch(1);
        line->addWidget(button, 0, Qt::AlignVCenter);
        // The view takes ownership of the holder, and of the button inside it.
        m_list->setIndexWidget(index, holder);
    }
    m_list->fitRows();
}

QPushButton *AccountScreen::unpairButton(const QString &deviceId) const
{
    // Gives the first match, or null when the device has no button, as is the case for the device
    // in use.
    for (QPushButton *button : m_list->findChildren<QPushButton *>()) {
        if (button->property("deviceId").toString() == deviceId)
            return button;
    }
    return nullptr;
}

void AccountScreen::copyAccountId()
{
    // Read from the account, not from the field, which shows a dash when there is no ID.
    const auto &account = m_services.context.auth().account();
    QGuiApplication::clipboard()->setText(account ? account->anonId : QString());
    m_services.overlay.showMessage(m_services.language.phrase(&L::copied));
}

QCoro::Task<> AccountScreen::unpair(QString id)
{
    // Guards against a second request for the same device. The id is taken by value because a
    // reference could dangle once the coroutine has waited.
    if (m_unpairing.contains(id))
        co_return;
    m_unpairing.push_back(id);
    setUnpairEnabled(id, false);
    // Bound before the wait, because afterwards this page may be gone and m_services with it,
    // while the fetch still has to be started.
    AppContext &context = m_services.context;
    // Tells after the wait whether the page still exists; no member may be touched before that
    // check.
    QPointer<AccountScreen> self(this);
    bool done = false;
    try {
        co_await context.auth().unpairDevice(id);
        done = true;
    } catch (...) {
        // A failed unpair leaves the list as it was; nothing to tell beyond that.
    }
    // Comes before the check of the page on purpose: the catalogue has to be fetched again even if
    // the user has left.
    if (done) // the next catalogue fetch pairs this installation again first
        context.vpnConfig().rerun();
    if (!self)
        co_return;
    // Done after success and failure alike; otherwise the guard above would refuse this id for as
    // long as the page lives. If the device's row is gone, enabling finds no button and does
    // nothing.
    m_unpairing.removeAll(id);
    setUnpairEnabled(id, true);
}

void AccountScreen::setUnpairEnabled(const QString &deviceId, bool enabled)
{
    // Every button of the device, not just the first found: the list may have been built again while
    // an unpair ran (the refresh after it announces the account even when it fails), and the button
    // it replaced may not be gone yet.
    for (QPushButton *button : m_list->findChildren<QPushButton *>()) {
        if (button->property("deviceId").toString() == deviceId)
            button->setEnabled(enabled);
    }
}

QCoro::Task<> AccountScreen::changePassword()
{
    const L &l = m_services.language.catalogue();
    // The labels take the language in use now and are not translated again while the dialog is
    // open.
    PasswordForm form = passwordForm(l);
    auto *dialog = new AlertDialog(l.changePassword());
    dialog->setObjectName(QStringLiteral("ChangePasswordDialog"));
    dialog->setContent(form.widget);
    dialog->addAction(l.cancel(), AlertDialog::ActionStyle::text, OverlayPanel::kRejected);
    // Save carries no result, unlike Cancel: submitPasswordChange() decides when the dialog
    // finishes, so a refused password leaves it open with its error.
    QPushButton *save = dialog->addAction(l.saveNewPassword(), AlertDialog::ActionStyle::filled, std::nullopt);
    AuthController &auth = m_services.context.auth();
    LanguageCell &language = m_services.language;
    // The lambda captures the services and the dialog but not this page, so a save still waiting
    // does not depend on the page. With the dialog as context, the connection ends when the dialog
    // is destroyed.
    connect(save, &QPushButton::clicked, dialog,
            [&auth, &language, dialog, form, save] { submitPasswordChange(auth, language, dialog, form, save); });
    co_await m_services.overlay.exec(dialog);
}

QCoro::Task<> AccountScreen::contactSupport()
{
    // The language code is read at the click, so the contact page matches the language shown then.
    co_await openHttps(contactUrl(m_services.language.code()));
}

QCoro::Task<> AccountScreen::signOut()
{
    try {
        // Nothing of the page is used after this wait, so it may be destroyed while signing out.
        co_await m_services.context.auth().signOut();
    } catch (...) {
        // Signed out all the same; a value left in a store is cleared at the next sign-out.
    }
}

} // namespace zarn
