// ApiClient against the real local backend, a child process on loopback: every endpoint, the sign-in
// flows end to end, the backend's refusals, its state file, and the same over HTTPS with a test CA.
#include "app/core/api/api_client.h"
#include "app/core/vpn_config.h"

#include "await_outcome.h"
#include "backend_process.h"
#include "openssl_tool.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <set>

using zarn::ApiClient;
using zarn::Json;

namespace {

using zarn::test::runOpenssl;

// Kept as text because it is passed on the backend's command line.
constexpr const char *kPbkdf2Iterations = "1000"; // the default is deliberately slow; tests need no such cost
const QString kDeviceKey = QStringLiteral("a1b2c3d4e5f60718");

// A value that is not a string gives an empty one, so the comparison in the test fails with a
// readable message where get<std::string>() would throw.
QString str(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Compares a value together with its JSON type: the number 53 gives 53, while the string "53"
// keeps its quotes and does not match.
QString dump(const Json &value)
{
    return QString::fromStdString(value.dump());
}

// Signs up a new account through the e-mail code; the outcome of the last step that ran.
Outcome signUp(ApiClient &client, const QString &email, const QString &username, const QString &password)
{
    // Each step needs a value from the answer before it: the code from the first, the ticket from
    // the second. A refusal returns at once, so the caller sees the error code of the step that
    // failed.
    const Outcome started = finish(client.authStart(email));
    if (!started.value)
        return started;
    const Outcome verified =
        finish(client.authVerify(email, QString::fromStdString(started.text("devCode"))));
    if (!verified.value)
        return verified;
    return finish(client.authRegister(QString::fromStdString(verified.text("ticket")), username, password));
}

// A file that cannot be opened gives the same empty result as an empty file. A test that checks
// for something absent should therefore also check for something present.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Most tests talk to one backend that initTestCase starts. Those that need other options, a
// restart or a damaged state file start their own, with a state file of its own. Accounts, codes
// and locks stay in the shared backend from one test to the next, so each test signs up under
// addresses that no other test uses.
class ApiBackendTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signUpPairAndFetchTheCatalogue();
    void signInEveryWay();
    void changePasswordThenReset();
    void signOutRevokesTheToken();
    void refusals();
    void stateSurvivesRestartAndHoldsNoSecrets();
    void unreadableStateIsNotOverwritten();
    void demoAccountFromTheEnvironment();
    void mailOutageReportsUndelivered();
    void httpsWithATestCa();
    void sitePagesAndConnectivityCheck();
    void libraryRefusalsAreJsonErrors();
    void answerDelayHoldsTheAnswerBack();

private:
    QString statePath(const QString &name) const { return m_dir.filePath(name); }
    // The arguments each backend here is started with. The state name has to differ between
    // backends, or one would load the accounts of another.
    QStringList backendArgs(const QString &stateName) const
    {
        return {QStringLiteral("--state"), statePath(stateName), QStringLiteral("--pbkdf2-iterations"),
                QString::fromLatin1(kPbkdf2Iterations)};
    }

    // Declared before the backend and so destroyed after it: the folder with the state file is
    // still there when the process object goes.
    QTemporaryDir m_dir;
    BackendProcess m_backend;
};

void ApiBackendTest::initTestCase()
{
    // When a check in initTestCase fails, Qt Test runs none of the tests, so they need not check
    // the shared backend again.
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_backend.start(backendArgs(QStringLiteral("shared.json")), &error), qPrintable(error));
}

// Follows one new user through the whole path: code, ticket, registration, pairing, catalogue,
// release data and unpairing. Every step uses what the one before returned, so the order cannot be
// changed.
void ApiBackendTest::signUpPairAndFetchTheCatalogue()
{
    ApiClient client(m_backend.baseUrl(), QStringLiteral("windows"));
    client.setDeviceKey(kDeviceKey);
    const QString email = QStringLiteral("ann@example.com");

    const Outcome started = finish(client.authStart(email));
    QVERIFY2(started.value, qPrintable(started.code()));
    // dump makes this a check for the JSON value true, not for a string that reads the same.
    QCOMPARE(dump((*started.value)["delivered"]), QStringLiteral("true"));
    const QString code = QString::fromStdString(started.text("devCode"));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{6}$")).match(code).hasMatch(), qPrintable(code));

    // Picks a code that is certain to be wrong, even when the random one happens to be 000000.
    const QString wrong =
        code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    QCOMPARE(finish(client.authVerify(email, wrong)).code(), QStringLiteral("bad_code"));

    // The code is sent with a space on both sides, as a paste may leave it, and must still be
    // accepted. It also shows that one wrong try does not use up the code.
    const Outcome verified = finish(client.authVerify(email, QStringLiteral(" %1 ").arg(code)));
    QVERIFY2(verified.value, qPrintable(verified.code()));
    // For an address without an account the code does not sign in; it gives a ticket that
    // registration has to present.
    QVERIFY(verified.text("status") != "signed_in");
    const QString ticket = QString::fromStdString(verified.text("ticket"));
    QVERIFY(!ticket.isEmpty());

    // Refused fields leave the ticket usable; a used ticket is gone.
    QCOMPARE(finish(client.authRegister(ticket, "ann", "short")).code(), QStringLiteral("weak_password"));
    // A user name of two characters is too short.
    QCOMPARE(finish(client.authRegister(ticket, "an", "long enough")).code(),
             QStringLiteral("invalid_input"));
    // The same ticket for the third time: it works because the two refusals above did not use it
    // up.
    const Outcome session = finish(client.authRegister(ticket, "ann", "correct horse"));
    QVERIFY2(session.value, qPrintable(session.code()));
    // Another user name is given, so that the refusal can only be due to the used ticket and not
    // to a name already taken.
    QCOMPARE(finish(client.authRegister(ticket, "ann2", "correct horse")).code(),
             QStringLiteral("bad_ticket"));

    const Json &account = (*session.value)["me"]["account"];
    QCOMPARE(str(account["email"]), email);
    QCOMPARE(str(account["username"]), QStringLiteral("ann"));
    // The prefix and four groups of four digits or capital letters.
    QVERIFY2(QRegularExpression(QStringLiteral("^ZARN(-[0-9A-Z]{4}){4}$"))
                 .match(str(account["anonId"]))
                 .hasMatch(),
             qPrintable(str(account["anonId"])));
    // Sending a device key does not pair the device; the list stays empty until registerDevice is
    // called.
    QCOMPARE(dump((*session.value)["me"]["devices"]), QStringLiteral("[]"));
    // The calls below act for this account. Registration returns the token, but the test hands it
    // to the client itself.
    client.setToken(QString::fromStdString(session.text("token")));

    // Pairing is idempotent per device key: same id, new name.
    const Outcome paired = finish(client.registerDevice(kDeviceKey, QStringLiteral("Ann's PC")));
    QVERIFY2(paired.value, qPrintable(paired.code()));
    const QString deviceId = str((*paired.value)["device"]["id"]);
    QVERIFY(!deviceId.isEmpty());
    const Outcome renamed = finish(client.registerDevice(kDeviceKey, QStringLiteral("Renamed")));
    QCOMPARE(str((*renamed.value)["device"]["id"]), deviceId);

    // Reads the account afresh to show that the second pairing renamed the device on the backend
    // and did not add another.
    const Outcome me = finish(client.me());
    QVERIFY2(me.value, qPrintable(me.code()));
    const Json &devices = (*me.value)["devices"];
    QCOMPARE(devices.size(), std::size_t(1));
    QCOMPARE(str(devices[0]["id"]), deviceId);
    // The platform was not part of the pairing call; it is the one given to the client's
    // constructor.
    QCOMPARE(str(devices[0]["platform"]), QStringLiteral("windows"));
    QCOMPARE(str(devices[0]["name"]), QStringLiteral("Renamed"));
    // A time in seconds since 1970 is below 2e9 and would fail here; one in milliseconds passes.
    QVERIFY(devices[0]["lastSeen"].is_number() && devices[0]["lastSeen"].get<double>() > 1.6e12);

    // The catalogue parses with the client's own model and has what the engine relies on.
    const Outcome envelope = finish(client.getConfig());
    QVERIFY2(envelope.value, qPrintable(envelope.code()));
    QVERIFY((*envelope.value)["signature"].is_string());
    QVERIFY((*envelope.value)["config"]["issuedAt"].is_number());
    const zarn::VpnConfig config = zarn::VpnConfig::fromEnvelope(*envelope.value);
    QVERIFY(config.servers.size() >= 18);
    std::set<std::string> ids, regions, hosts;
    // Counters for the loop below, where a boolean adds 0 or 1.
    int premium = 0, fast = 0, twins = 0, fallbacks = 0;
    for (const zarn::RelayServer &server : config.servers) {
        ids.insert(server.id);
        regions.insert(zarn::regionForCc(server.cc));
        // The hosts are gathered in a set, so the comparison after the loop demands that both
        // loopback names occur and no other host does.
        hosts.insert(server.endpoint.host);
        premium += server.premium;
        fast += server.speed == "fast";
        fallbacks += server.tcpFallback.has_value();
        twins += server.tcpTwin().has_value();
        QVERIFY(server.endpoint.password.has_value());
    }
    // The set holds each id once; the id itself is the failure message, so a missing server is
    // named.
    for (const char *required : {"hk-hongkong", "jp-tokyo", "sg-singapore", "in-mumbai", "uk-london"})
        QVERIFY2(ids.count(required), required);
    // Compared as a whole set: a server outside these regions fails the test just as a region
    // without servers does.
    QCOMPARE(regions, (std::set<std::string>{"Asia", "Europe", "Americas", "Global"}));
    QCOMPARE(hosts, (std::set<std::string>{"127.0.0.1", "localhost"}));
    QVERIFY(premium >= 2 && fast >= 2);
    QVERIFY(fallbacks > twins && twins >= 2); // one fallback without a user id gives no twin

    const Outcome latest = finish(client.appLatest());
    QVERIFY2(latest.value, qPrintable(latest.code()));
    // These values repeat the backend's own release data, so a change there has to be made here as
    // well.
    QCOMPARE(dump((*latest.value)["windows"]["build"]), QStringLiteral("53"));
    QCOMPARE(str((*latest.value)["windows"]["version"]), QStringLiteral("0.1.47"));
    QCOMPARE(str((*latest.value)["windows"]["setupUrl"]),
             m_backend.baseUrl() + "/download/ZarnVPN-Setup.exe");

    // Several requests in flight at once.
    std::vector<std::shared_ptr<Outcome>> parallel;
    // Calls 0, 2 and 4 fetch the catalogue and 1, 3 and 5 the account. Nothing is awaited in this
    // loop, so all six are started before the first answer is handled.
    for (int i = 0; i < 6; ++i) {
        parallel.push_back(std::make_shared<Outcome>());
        detail::capture(i % 2 ? client.me() : client.getConfig(), parallel.back());
    }
    // Waits for all of them with the event loop running, since the answers can only arrive through
    // it. The limit of 20 seconds covers the six together.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(parallel.begin(), parallel.end(), [](auto &o) { return o->done; }),
                             20000);
    for (const auto &outcome : parallel)
        QVERIFY2(outcome->value, qPrintable(outcome->code()));

    // Unpairing answers 204 with no body; the device is gone and cannot be removed twice.
    const Outcome removed = finish(client.removeDevice(deviceId));
    QVERIFY2(removed.value, qPrintable(removed.code()));
    // An empty body has to come out as an empty object, not as a parse error.
    QCOMPARE(removed.json(), QStringLiteral("{}"));
    QCOMPARE(dump((*finish(client.me()).value)["devices"]), QStringLiteral("[]"));
    QCOMPARE(finish(client.removeDevice(deviceId)).code(), QStringLiteral("not_found"));
}

// One account, reached by each form of name that the sign-in accepts, and last by an e-mail code.
void ApiBackendTest::signInEveryWay()
{
    ApiClient client(m_backend.baseUrl());
    client.setDeviceKey(kDeviceKey);
    const QString email = QStringLiteral("bob@example.com");
    const Outcome created = signUp(client, email, QStringLiteral("Bob"), QStringLiteral("bob password"));
    QVERIFY2(created.value, qPrintable(created.code()));
    const QString anonId = str((*created.value)["me"]["account"]["anonId"]);
    // Turns an ID of the form ZARN-XXXX-XXXX-XXXX-XXXX into 20 lower-case characters without
    // hyphens, as someone might type it.
    QString compactId = anonId.toLower();
    compactId.remove(QLatin1Char('-'));

    // The calls run one after the other while the list is built, in the order written. The text
    // beside each names the failing way in the message.
    const std::vector<std::pair<QString, Outcome>> ways = {
        {QStringLiteral("username, other case"),
         finish(client.authLogin(QStringLiteral("bob"), "bob password"))},
        {QStringLiteral("e-mail, other case"),
         finish(client.authLogin(QStringLiteral("  BOB@Example.com "), "bob password"))},
        {QStringLiteral("account ID with password"), finish(client.authLogin(anonId, "bob password"))},
        {QStringLiteral("account ID alone"), finish(client.authLoginId(anonId))},
        {QStringLiteral("account ID, compact lower case"), finish(client.authLoginId(compactId))},
    };
    // A set, so that a token handed out twice would leave it smaller than the list.
    std::set<std::string> tokens;
    for (const auto &[way, outcome] : ways) {
        QVERIFY2(outcome.value, qPrintable(way + ": " + outcome.code()));
        QCOMPARE(str((*outcome.value)["me"]["account"]["username"]), QStringLiteral("Bob"));
        tokens.insert(outcome.text("token"));
    }
    QCOMPARE(tokens.size(), ways.size()); // every sign-in opens its own session

    // A code for an e-mail that has an account signs straight in.
    const Outcome started = finish(client.authStart(email));
    const Outcome verified =
        finish(client.authVerify(email, QString::fromStdString(started.text("devCode"))));
    QVERIFY2(verified.value, qPrintable(verified.code()));
    // The difference from a new address: the answer holds a session here, not a ticket for
    // registration.
    QCOMPARE(QString::fromStdString(verified.text("status")), QStringLiteral("signed_in"));
    QCOMPARE(str((*verified.value)["me"]["account"]["email"]), email);

    // Proves that the token from the code works, not only that one was returned.
    client.setToken(QString::fromStdString(verified.text("token")));
    QVERIFY(finish(client.me()).value);
}

void ApiBackendTest::changePasswordThenReset()
{
    ApiClient client(m_backend.baseUrl());
    const QString email = QStringLiteral("carol@example.com");
    const Outcome created = signUp(client, email, QStringLiteral("carol"), QStringLiteral("carol first"));
    QVERIFY2(created.value, qPrintable(created.code()));
    // Two sessions of one account are needed: the first changes the password, the second has to
    // lose its access by that.
    const QString tokenA = QString::fromStdString(created.text("token"));
    const QString tokenB =
        QString::fromStdString(finish(client.authLogin("carol", "carol first")).text("token"));
    QVERIFY(!tokenB.isEmpty());

    client.setToken(tokenA);
    // The old password is asked for even in a signed-in session.
    QCOMPARE(finish(client.changePassword("not it", "carol second")).code(), QStringLiteral("bad_password"));
    // Neither refusal may change anything; the next call still succeeds with the first password.
    QCOMPARE(finish(client.changePassword("carol first", "short")).code(), QStringLiteral("weak_password"));
    const Outcome changed = finish(client.changePassword("carol first", "carol second"));
    QVERIFY2(changed.value, qPrintable(changed.code()));

    // The session that changed it stays; other sessions end; only the new password signs in.
    QVERIFY(finish(client.me()).value);
    client.setToken(tokenB);
    QCOMPARE(finish(client.me()).code(), QStringLiteral("unauthorized"));
    QCOMPARE(finish(client.authLogin("carol", "carol first")).code(), QStringLiteral("bad_credentials"));
    // A third session, opened after the change, so that the reset below has two live tokens to
    // end.
    const QString tokenC =
        QString::fromStdString(finish(client.authLogin("carol", "carol second")).text("token"));
    QVERIFY(!tokenC.isEmpty());

    // From here on the test needs no session: the code sent to the address takes the place of the
    // old password.
    const Outcome resetStarted = finish(client.resetStart(email));
    QVERIFY2(resetStarted.value, qPrintable(resetStarted.code()));
    const Outcome resetVerified =
        finish(client.resetVerify(email, QString::fromStdString(resetStarted.text("devCode"))));
    QVERIFY2(resetVerified.value, qPrintable(resetVerified.code()));
    const QString ticket = QString::fromStdString(resetVerified.text("ticket"));
    // As in registration, a refused password leaves the ticket usable for the next call.
    QCOMPARE(finish(client.resetComplete(ticket, "short")).code(), QStringLiteral("weak_password"));
    // A completed reset signs in as well: the answer carries the account and a new token.
    const Outcome reset = finish(client.resetComplete(ticket, "carol third"));
    QVERIFY2(reset.value, qPrintable(reset.code()));
    QCOMPARE(str((*reset.value)["me"]["account"]["username"]), QStringLiteral("carol"));
    // The new password is long enough, so the refusal comes from the used ticket alone.
    QCOMPARE(finish(client.resetComplete(ticket, "carol fourth")).code(), QStringLiteral("bad_ticket"));

    // A reset ends every earlier session.
    for (const QString &old : {tokenA, tokenC}) {
        client.setToken(old);
        QCOMPARE(finish(client.me()).code(), QStringLiteral("unauthorized"));
    }
    // The session that the reset opened is the one that remains.
    client.setToken(QString::fromStdString(reset.text("token")));
    QVERIFY(finish(client.me()).value);
    QVERIFY(finish(client.authLogin(email, "carol third")).value);

    // An address without an account answers alike but offers no code.
    const Outcome stranger = finish(client.resetStart(QStringLiteral("nobody@example.com")));
    QVERIFY2(stranger.value, qPrintable(stranger.code()));
    // A stranger's request succeeds like any other; only the development code, which the test
    // reads in place of a mail, is left out.
    QVERIFY(!stranger.value->contains("devCode"));
}

void ApiBackendTest::signOutRevokesTheToken()
{
    ApiClient client(m_backend.baseUrl());
    const Outcome created = signUp(client, QStringLiteral("dave@example.com"), "dave", "dave password");
    QVERIFY2(created.value, qPrintable(created.code()));
    const QString token = QString::fromStdString(created.text("token"));
    client.setToken(token);
    // Shows that the token works before the sign-out, so that the refusals below mean something.
    QVERIFY(finish(client.getConfig()).value);

    QVERIFY(finishVoid(client.logout()));
    // The client forgets its token too, so the next refusal is only that of a request without one.
    QVERIFY(!client.token());
    QCOMPARE(finish(client.me()).code(), QStringLiteral("unauthorized"));

    // The old token is put back by hand. Without this step the test would show only that the
    // client forgot it, not that the backend revoked it.
    client.setToken(token);
    QCOMPARE(finish(client.me()).code(), QStringLiteral("unauthorized"));
    QCOMPARE(finish(client.getConfig()).code(), QStringLiteral("unauthorized"));
    // The key and the name do not matter here, because the token is refused first.
    QCOMPARE(finish(client.registerDevice("k", "n")).code(), QStringLiteral("unauthorized"));
}

// Takes the limits to their exact number: the last try allowed, and the first one refused. Each
// limit has its own address or account, because a lock would spoil the checks that follow.
void ApiBackendTest::refusals()
{
    ApiClient client(m_backend.baseUrl());

    QCOMPARE(finish(client.authStart("not-an-email")).code(), QStringLiteral("invalid_input"));
    // A name of spaces only counts as missing, which is a different refusal from a wrong password.
    QCOMPARE(finish(client.authLogin("  ", "x")).code(), QStringLiteral("invalid_input"));
    QCOMPARE(finish(client.authLoginId("")).code(), QStringLiteral("invalid_input"));
    // Has the form of a real ID, so it passes the check of its form and fails only because no
    // account has it.
    QCOMPARE(finish(client.authLoginId("ZARN-0000-0000-0000-0000")).code(), QStringLiteral("unknown_id"));
    // An unknown name gets the same code as a wrong password, so the answer does not tell whether
    // the account exists.
    QCOMPARE(finish(client.authLogin("nobody", "whatever1")).code(), QStringLiteral("bad_credentials"));

    // Code requests per address are limited.
    const QString busy = QStringLiteral("busy@example.com");
    for (int i = 0; i < 5; ++i)
        QVERIFY(finish(client.authStart(busy)).value);
    // Five requests pass and the sixth is refused.
    const Outcome limited = finish(client.authStart(busy));
    QCOMPARE(limited.code(), QStringLiteral("rate_limited"));
    QVERIFY(!limited.message().isEmpty());

    // Wrong codes lock the address, even against the right code afterwards.
    const QString guessed = QStringLiteral("guessed@example.com");
    const QString code = QString::fromStdString(finish(client.authStart(guessed)).text("devCode"));
    // Again a code that cannot be the right one by chance.
    const QString wrong =
        code == QStringLiteral("999999") ? QStringLiteral("888888") : QStringLiteral("999999");
    for (int i = 0; i < 4; ++i)
        QCOMPARE(finish(client.authVerify(guessed, wrong)).code(), QStringLiteral("bad_code"));
    // The fifth wrong code is the one that locks: the first four answer bad_code, this one already
    // answers locked.
    const Outcome locked = finish(client.authVerify(guessed, wrong));
    QCOMPARE(locked.code(), QStringLiteral("locked"));
    // The message has to tell the user how long to wait, in minutes.
    QVERIFY(locked.message().contains(QStringLiteral("minute")));
    QCOMPARE(finish(client.authVerify(guessed, code)).code(), QStringLiteral("locked"));
    // Asking for a new code does not get round the lock either.
    QCOMPARE(finish(client.authStart(guessed)).code(), QStringLiteral("locked"));

    // Wrong passwords lock the account, even against the right password afterwards.
    QVERIFY(signUp(client, QStringLiteral("erin@example.com"), "erin", "erin password").value);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(finish(client.authLogin("erin", "not her password")).code(),
                 QStringLiteral("bad_credentials"));
    // The same count as for codes: four refusals, then the lock on the fifth. After that the right
    // password is refused as well.
    QCOMPARE(finish(client.authLogin("erin", "not her password")).code(), QStringLiteral("locked"));
    QCOMPARE(finish(client.authLogin("erin", "erin password")).code(), QStringLiteral("locked"));
}

// Starts its own backend, since it has to stop and restart it without disturbing the other tests.
void ApiBackendTest::stateSurvivesRestartAndHoldsNoSecrets()
{
    BackendProcess backend;
    QString error;
    QVERIFY2(backend.start(backendArgs(QStringLiteral("restart.json")), &error), qPrintable(error));
    ApiClient client(backend.baseUrl());
    client.setDeviceKey(kDeviceKey);
    const Outcome created = signUp(client, QStringLiteral("fay@example.com"), "fay", "fay password 1");
    QVERIFY2(created.value, qPrintable(created.code()));
    const QString token = QString::fromStdString(created.text("token"));
    client.setToken(token);
    // The pairing is saved as well, so that the restart can be checked for devices and not for
    // accounts alone.
    QVERIFY(finish(client.registerDevice(kDeviceKey, "Fay's PC")).value);

    const QString path = statePath(QStringLiteral("restart.json"));
    // Takes away the owner's rights to read and write; nothing may be left, so neither group nor
    // others have any access and nobody may execute the file.
    QCOMPARE(QFile::permissions(path) &
                 ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
             QFile::Permissions());
    const QByteArray saved = readFile(path);
    // Shows that the file was read and that the account has been saved. An empty result would pass
    // the two checks after it.
    QVERIFY(saved.contains("fay@example.com"));
    QVERIFY(!saved.contains(token.toLatin1()));
    QVERIFY(!saved.contains("fay password 1"));
    // The token is stored as the hex text of its SHA-256 hash, which is enough to recognise it
    // when it is presented.
    QVERIFY(saved.contains(QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex()));

    backend.stop();
    // The same state file as before, so everything the new process knows comes from it.
    QVERIFY2(backend.start(backendArgs(QStringLiteral("restart.json")), &error), qPrintable(error));
    // A new client with the address asked for again, since the first one belongs to the process
    // that was stopped.
    ApiClient after(backend.baseUrl());
    after.setToken(token);
    const Outcome me = finish(after.me());
    QVERIFY2(me.value, qPrintable(me.code()));
    QCOMPARE(str((*me.value)["devices"][0]["name"]), QStringLiteral("Fay's PC"));
    // The password still works, so its check does not depend on anything that was held only in
    // memory.
    QVERIFY(finish(after.authLogin("fay", "fay password 1")).value);
}

void ApiBackendTest::unreadableStateIsNotOverwritten()
{
    const QString path = statePath(QStringLiteral("broken.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // JSON that stops in the middle of a value, as a write that was cut short would leave it.
    file.write("{\"format\":1,\"users\":[{\"id\":");
    file.close();

    BackendProcess backend;
    QString error;
    // The backend has to refuse to start. Starting with no accounts would sooner or later save
    // that empty state over the file.
    QVERIFY(!backend.start(backendArgs(QStringLiteral("broken.json")), &error));
    // Byte for byte what was written above, so the file can still be repaired by hand.
    QCOMPARE(readFile(path), QByteArray("{\"format\":1,\"users\":[{\"id\":"));
}

void ApiBackendTest::demoAccountFromTheEnvironment()
{
    // The variable is added to a copy of the current environment, because the child process may
    // need the rest of it to run.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZARN_DEVBACKEND_DEMO_PASSWORD"), QStringLiteral("demo password 9"));
    BackendProcess backend;
    QString error;
    QVERIFY2(backend.start(backendArgs(QStringLiteral("demo.json")), &error, environment), qPrintable(error));
    ApiClient client(backend.baseUrl());
    // The demo account can be used by its user name and by its e-mail address, like an ordinary
    // one.
    QVERIFY(finish(client.authLogin("demo", "demo password 9")).value);
    QVERIFY(finish(client.authLogin("demo@zarn.test", "demo password 9")).value);
    QCOMPARE(finish(client.authLogin("demo", "anything else")).code(), QStringLiteral("bad_credentials"));

    // Without the variable there is no demo account at all.
    BackendProcess plain;
    // A state file of its own matters here: with the one used above, the demo account could be
    // loaded from it.
    QVERIFY2(plain.start(backendArgs(QStringLiteral("no-demo.json")), &error), qPrintable(error));
    ApiClient other(plain.baseUrl());
    QCOMPARE(finish(other.authLogin("demo", "demo password 9")).code(), QStringLiteral("bad_credentials"));
}

void ApiBackendTest::mailOutageReportsUndelivered()
{
    BackendProcess backend;
    QString error;
    QVERIFY2(
        backend.start(backendArgs(QStringLiteral("outage.json")) << QStringLiteral("--mail-outage"), &error),
        qPrintable(error));
    ApiClient client(backend.baseUrl());
    // The request itself succeeds during an outage; only the field `delivered` tells that no mail
    // went out.
    const Outcome started = finish(client.authStart(QStringLiteral("gus@example.com")));
    QVERIFY2(started.value, qPrintable(started.code()));
    QCOMPARE(dump((*started.value)["delivered"]), QStringLiteral("false"));
    QVERIFY(!started.text("devCode").empty()); // the demo can still go on
}

// Makes its own chain of certificates and then asks the same server twice: once with the system's
// trust, which has to fail, and once with the test CA, which has to work.
void ApiBackendTest::httpsWithATestCa()
{
    // A throwaway CA and a server certificate for 127.0.0.1, made fresh for this run.
    const QString dir = m_dir.path();
    // Shared by both keys: an elliptic curve key on P-256, quick to make, and written without a
    // passphrase, because nobody could type one in.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // With -x509 the request signs itself and becomes the CA. The two extensions mark it as
    // allowed to sign certificates, which a verifier expects of an issuer.
    QVERIFY(
        runOpenssl(dir, QStringList{"req", "-x509"} + ec +
                            QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                        "/CN=Zarn Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
    // Only a signing request; the CA turns it into a certificate below.
    QVERIFY(runOpenssl(
        dir, QStringList{"req"} + ec +
                 QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}));
    QFile extensions(m_dir.filePath(QStringLiteral("server.ext")));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    // Clients match the host against subjectAltName, so the address has to be listed there and as
    // an IP entry. CA:FALSE and serverAuth limit the certificate to a server's use.
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n");
    // Has to be closed, and so written out, before openssl reads it.
    extensions.close();
    QVERIFY(
        runOpenssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"}));

    BackendProcess backend;
    QString error;
    QVERIFY2(backend.start(backendArgs(QStringLiteral("tls.json")) << "--cert" << m_dir.filePath("server.pem")
                                                                   << "--key" << m_dir.filePath("server.key"),
                           &error),
             qPrintable(error));
    // The https form of the address; its host has to be one that the certificate lists.
    const QString base = backend.baseUrl(QStringLiteral("https"));

    // The platform's trust store does not know the test CA: a TLS failure is a network failure.
    ApiClient untrusting(base);
    QCOMPARE(finish(untrusting.appLatest()).code(), QStringLiteral("network"));

    ApiClient client(base);
    // Starts from the default configuration and replaces its list of CAs, so this client trusts
    // the test CA and no other.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(m_dir.filePath(QStringLiteral("ca.pem"))));
    // fromPath gives an empty list when it finds no certificate; without this check that would
    // show up later as an unexplained network error.
    QCOMPARE(tls.caCertificates().size(), qsizetype(1));
    client.setSslConfiguration(tls);

    const Outcome latest = finish(client.appLatest());
    QVERIFY2(latest.value, qPrintable(latest.code()));
    // The download link follows the scheme and the address that the backend is served under.
    QVERIFY(str((*latest.value)["windows"]["setupUrl"]).startsWith(base + "/"));
    const Outcome created = signUp(client, QStringLiteral("hal@example.com"), "hal", "hal password");
    QVERIFY2(created.value, qPrintable(created.code()));
    client.setToken(QString::fromStdString(created.text("token")));
    const Outcome envelope = finish(client.getConfig());
    QVERIFY2(envelope.value, qPrintable(envelope.code()));
    QVERIFY(!zarn::VpnConfig::fromEnvelope(*envelope.value).servers.empty());
}

void ApiBackendTest::sitePagesAndConnectivityCheck()
{
    QNetworkAccessManager network;
    // Returns the HTTP status, or -1 when no answer came within ten seconds; `body` and `type`
    // then keep what the call before left in them.
    const auto get = [&](const QString &path, QByteArray *body, QByteArray *type) {
        // The caller has to delete a reply, which the unique_ptr does on both ways out.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(m_backend.baseUrl() + path))));
        // Attached before the event loop runs again, so the signal cannot be missed.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(10000))
            return -1;
        *body = reply->readAll();
        *type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    QByteArray body, type;
    QCOMPARE(get(QStringLiteral("/generate_204"), &body, &type), 204);
    QVERIFY(body.isEmpty());
    // Five languages with three pages each, fifteen requests in all. The lang attribute shows that
    // the right translation was served and not merely some page.
    for (const char *lang : {"en", "es", "fr", "ru", "zh"}) {
        for (const char *page : {"contact", "terms", "privacy"}) {
            QCOMPARE(get(QStringLiteral("/%1/%2/").arg(lang, page), &body, &type), 200);
            QVERIFY(type.startsWith("text/html"));
            QVERIFY(body.contains(QByteArray("lang=\"") + lang + "\""));
        }
    }
    // A language without pages is refused and not answered with a page in another one.
    QCOMPARE(get(QStringLiteral("/de/contact/"), &body, &type), 404);
    // Below /v1 even an unknown path answers in the JSON form that the client can read.
    QCOMPARE(get(QStringLiteral("/v1/nothing-here"), &body, &type), 404);
    QCOMPARE(body, QByteArray(R"({"error":{"code":"not_found","message":"No such endpoint."}})"));
}

// Refusals the HTTP library makes before an endpoint runs: a body over the limit, a body it cannot
// read. Sent over a raw socket, since a well-behaved client never makes them.
void ApiBackendTest::libraryRefusalsAreJsonErrors()
{
    struct Case {
        QByteArray request;
        QByteArray status;
        QByteArray body;
    };
    // "Connection: close" makes the server end the connection after its answer, which is what ends
    // the reading loop below.
    const QByteArray head = "POST /v1/auth/start HTTP/1.1\r\nHost: backend\r\nContent-Type: application/json\r\n"
                            "Connection: close\r\n";
    // The first body is as long as it says, 70000 bytes, but over the limit. The second starts
    // with the chunk size "zz", which is not a hexadecimal number.
    const std::vector<Case> cases = {
        {head + "Content-Length: 70000\r\n\r\n" + QByteArray(70000, ' '), "413",
         R"({"error":{"code":"too_large","message":"The request is too large."}})"},
        {head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "400",
         R"({"error":{"code":"bad_request","message":"The request could not be read."}})"},
    };
    for (const Case &c : cases) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_backend.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(c.request);
        QByteArray answer;
        // Reads until the server closes the connection or nothing arrives for ten seconds. The
        // request is sent here too, since write only puts it in the socket's buffer.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            answer += socket.readAll();
        // Fetches what arrived together with the close, which the loop does not read.
        answer += socket.readAll();
        // Only the beginning and the end are compared, so the headers between them may vary. The
        // whole answer is printed on failure.
        QVERIFY2(answer.startsWith("HTTP/1.1 " + c.status), answer.constData());
        QVERIFY2(answer.endsWith(c.body), answer.constData());
    }
}

void ApiBackendTest::answerDelayHoldsTheAnswerBack()
{
    BackendProcess slow;
    QString error;
    QStringList args = backendArgs(QStringLiteral("slow.json"));
    // Holds back one path only, by 600 milliseconds.
    args << QStringLiteral("--answer-delay") << QStringLiteral("/v1/app/latest=600");
    QVERIFY2(slow.start(args, &error), qPrintable(error));
    ApiClient client(slow.baseUrl());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(finish(client.appLatest()).value);
    // Checks the lower bound alone, since a busy machine may take longer.
    QVERIFY2(timer.elapsed() >= 600, qPrintable(QString::number(timer.elapsed())));
    // The other endpoints still answer with a delay set for one; their time is not measured.
    const Outcome created = signUp(client, QStringLiteral("ivy@example.com"), "ivy", "ivy password");
    QVERIFY2(created.value, qPrintable(created.code()));
}

// An application object without a GUI is enough: network access and the child processes need an
// event loop, but no window.
QTEST_GUILESS_MAIN(ApiBackendTest)
#include "api_backend_test.moc"
