// The sign-in screens' budgets. (1) From the tap on "Continue" with the right code to the first
// frame of the home screen, against the backend round trips that path needs (verify, me and the
// catalogue), timed with a bare client in the same run: no fixed waits on the way. (2) Typing into
// a field while the backend holds a sign-in answer for 2 s: the event loop's worst stall and the
// keystrokes that did not land.
#include "screens_support.h"

#include "app/core/state/app_context.h"
#include "app/features/signin/auth_views.h"
#include "app/features/signin/sign_in_email_screen.h"
#include "app/features/signin/verify_code_screen.h"
#include "app/frame/routed_view.h"
#include "app/foundation/router.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace zarn;
using zarn::test::FrameHarness;

constexpr int kRuns = 7;

qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Notes the moment a widget is first painted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QElapsedTimer &clock) : m_clock(clock) {}
    qint64 at = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && at < 0)
            at = m_clock.nsecsElapsed() / 1000;
        return false;
    }

private:
    QElapsedTimer &m_clock;
};

QString tokenOf(const Json &answer)
{
    const auto token = answer.find("token");
    return token != answer.end() && token->is_string() ? QString::fromStdString(token->get<std::string>()) : QString();
}

// The three requests of the path, one after the other, as the fastest client could make them (µs).
qint64 roundTrips(const QString &baseUrl, const QString &email)
{
    ApiClient client(baseUrl);
    client.setDeviceKey(QStringLiteral("feedfacefeedface"));
    const auto started = runTask(client.authStart(email));
    if (!started.value || !started.value->contains("devCode"))
        return -1;
    const QString code = QString::fromStdString((*started.value)["devCode"].get<std::string>());
    QElapsedTimer clock;
    clock.start();
    const auto verified = runTask(client.authVerify(email, code));
    if (!verified.value)
        return -1;
    client.setToken(tokenOf(*verified.value));
    const auto me = runTask(client.me());
    const auto config = runTask(client.getConfig());
    if (!me.value || !config.value)
        return -1;
    return clock.nsecsElapsed() / 1000;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FrameHarness h;
    QString error;
    if (!h.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    h.container().show();
    if (!test::waitForSplash(h)) {
        std::fputs("the splash did not go\n", stderr);
        return 1;
    }
    AuthController &auth = h.context().auth();
    // One account per run: the backend takes only a few code requests per address a minute.
    QStringList emails;
    for (int run = 0; run < kRuns; ++run) {
        emails.push_back(QStringLiteral("bench%1@zarn.test").arg(run));
        if (!h.signUp(emails.back()) || !h.waitForCatalogue() || !succeeds(auth.signOut())) {
            std::fputs("could not make the accounts\n", stderr);
            return 1;
        }
    }

    std::vector<qint64> ui;
    std::vector<qint64> baseline;
    for (int run = 0; run < kRuns; ++run) {
        // The client-side floor, then the screens, alternating so both see the same machine.
        const QString &email = emails.at(run);
        const qint64 floor = roundTrips(h.backendUrl(), email);
        if (floor < 0 || !test::ok(auth.requestCode(email))) {
            std::fputs("the backend did not answer\n", stderr);
            return 1;
        }
        baseline.push_back(floor);
        auto *verify = test::shownScreen<VerifyCodeScreen>(h);
        if (!verify)
            return 1;
        verify->codeField()->setText(*auth.devCode());
        QElapsedTimer clock;
        FirstPaint paint(clock);
        QMetaObject::Connection watch = QObject::connect(
            &h.app().routedView(), &RoutedView::pageChanged, &paint, [&](QWidget *page) {
                if (h.app().router().route() == Route::home)
                    page->installEventFilter(&paint);
            });
        clock.start();
        verify->continueButton()->click();
        if (!QTest::qWaitFor([&] { return paint.at >= 0; }, 10000)) {
            std::fputs("the home screen never painted\n", stderr);
            return 1;
        }
        ui.push_back(paint.at);
        QObject::disconnect(watch);
        // The pairing and catalogue fetch that follow sign-in settle before the next round.
        if (!h.waitForCatalogue() || !succeeds(auth.signOut()))
            return 1;
    }
    const qint64 uiMs = median(ui) / 1000;
    const double floorMs = static_cast<double>(median(baseline)) / 1000.0;
    const double ratio = static_cast<double>(median(ui)) / static_cast<double>(median(baseline));
    std::printf("signin_code_to_home: %lld ms (goal ≤ 1.2 × the round trips, %.1f ms: ≤ %.1f ms)\n",
                static_cast<long long>(uiMs), floorMs, floorMs * 1.2);
    std::printf("signin_code_to_home_ratio: %.2f (goal ≤ 1.2; median of %d runs)\n", ratio, kRuns);

    // Typing while the backend holds the answer for 2 s.
    RawHttpServer held([](QTcpSocket *socket, const QByteArray &) {
        QTimer::singleShot(2000, socket, [socket] {
            RawHttpServer::writeAndClose(socket, test::jsonAnswer("401 Unauthorized",
                                                                  R"({"error":{"code":"bad_credentials"}})"));
        });
    });
    FrameHarness slow;
    slow.apiBaseUrl = held.baseUrl();
    if (!slow.start(&error) || !test::waitForSplash(slow))
        return 1;
    slow.container().show();
    auto *signIn = test::shownScreen<SignInEmailScreen>(slow);
    signIn->identifierField()->setText(QStringLiteral("someone"));
    signIn->passwordField()->setText(QStringLiteral("password-1"));
    signIn->primaryButton()->click();
    test::LoopWatch watch;
    const QString typed = QStringLiteral("the quick brown fox jumps over the lazy dog");
    QLineEdit *field = signIn->identifierField()->edit();
    field->clear();
    field->setFocus();
    for (const QChar c : typed) {
        QTest::keyClick(field, c.toLatin1());
        QTest::qWait(20);
    }
    const bool stillHeld = signIn->isBusy();
    const qsizetype dropped = typed.size() - field->text().size();
    std::printf("signin_typing_worst_gap: %lld ms (goal < 50 ms while a request is held; %lld of %lld keystrokes "
                "dropped, goal 0; request still in flight: %s)\n",
                static_cast<long long>(watch.worstGapMs()), static_cast<long long>(dropped),
                static_cast<long long>(typed.size()), stillHeld ? "yes" : "no");
    return 0;
}
