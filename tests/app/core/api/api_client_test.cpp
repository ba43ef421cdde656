// ApiClient against small purpose-made servers on loopback: the exact requests it sends, how it reads
// every kind of answer, and every way the transport can fail.
#include "app/core/api/api_base_url.h"
#include "app/core/api/api_client.h"

#include "await_outcome.h"
#include "openssl_tool.h"
#include "raw_http_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "zarn_version.h"

#include <functional>

using namespace std::chrono_literals;
using zarn::ApiClient;
using zarn::Json;

namespace {

using zarn::test::runOpenssl;

// Plain ASCII, so the same bytes can be compared with the header value and, after fromLatin1(),
// handed to the client as text.
const QByteArray kDeviceKey = "0123456789abcdef";

// A raw request taken apart for assertions. Headers stay in a list rather than a map, so that a
// test can see both a header sent twice and the order in which headers were sent.
struct SeenRequest {
    QByteArray requestLine;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order sent, names lower-cased
    QByteArray body;

    // Cuts the bytes at the first blank line into head and body. It expects a complete head and
    // does not check the body against Content-Length: the body is whatever follows the blank line.
    static SeenRequest parse(const QByteArray &raw)
    {
        SeenRequest seen;
        const qsizetype headEnd = raw.indexOf("\r\n\r\n");
        // Splitting on LF leaves a CR at the end of each line, which the trimmed() calls below
        // remove. Stopping at headEnd keeps the blank line from being read as a header.
        const QList<QByteArray> lines = raw.left(headEnd).split('\n');
        seen.requestLine = lines.value(0).trimmed();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            seen.headers.append(
                {lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        }
        // Skips the four bytes of CR LF CR LF that end the head.
        seen.body = raw.mid(headEnd + 4);
        return seen;
    }

    // Expects the name in lower case, as parse() stores it. The cast to int lets QCOMPARE set the
    // result against a plain literal such as 0.
    int count(const QByteArray &name) const
    {
        return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                              [&](const auto &header) { return header.first == name; }));
    }
    // Position of the first header with this lower-case name, or -1 if it was not sent. Tests
    // compare positions to check the sending order.
    qsizetype indexOf(const QByteArray &name) const
    {
        for (qsizetype i = 0; i < headers.size(); ++i) {
            if (headers[i].first == name)
                return i;
        }
        return -1;
    }
    // Takes the first match. A missing header gives an empty value that compares equal to a header
    // sent empty, so a test that a header is absent has to use count() instead.
    QByteArray value(const QByteArray &name) const
    {
        const qsizetype i = indexOf(name);
        return i < 0 ? QByteArray() : headers[i].second;
    }
};

// The bytes are captured by value because the responder outlives this call. The request is
// ignored: each one gets the same answer, and then the connection is closed.
RawHttpServer::Responder answerWith(const QByteArray &bytes)
{
    return [bytes](QTcpSocket *socket, const QByteArray &) {
        RawHttpServer::writeAndClose(socket, bytes);
    };
}

// A minimal successful answer, for tests that look at what the client sends rather than at what it
// reads.
QByteArray okEmptyObject()
{
    return RawHttpServer::response("HTTP/1.1 200 OK", {"Content-Type: application/json"}, "{}");
}

// A port on loopback that nothing listens on.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The number is read before close(), because
    // serverPort() returns 0 once the server has stopped listening.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A server that sends the head of a 100-byte answer and 12 bytes of its body, holds the rest back for
// `stall`, then ends the connection: with a FIN, or with an RST. A socket closed while received bytes
// lie unread in the system's buffer is reset rather than closed (Linux and Windows alike), so the
// resetting server leaves the request unread on purpose.
class BreakingServer {
public:
    // The handler's context object is m_server, so the captured this is not used once the server
    // member is gone.
    BreakingServer(bool reset, std::chrono::milliseconds stall) : m_reset(reset), m_stall(stall)
    {
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, &m_server, [this] { accept(); });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    // Takes the waiting connections and arranges for each to be answered once and broken after the
    // stall.
    void accept()
    {
        // Runs until the queue is empty, in case more than one connection is waiting when the
        // signal arrives.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            if (m_reset)
                socket->setReadBufferSize(1); // the rest of the request stays in the system's buffer
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // Reading while m_reset is set would free the one-byte buffer and let Qt fetch
                // more from the system, which would defeat the reset. For that reason only the
                // variant that ends with a FIN drains the request.
                if (!m_reset)
                    socket->readAll();
                // readyRead can fire several times for one request. The property, kept on the
                // socket itself, makes sure each connection gets one answer and one timer.
                if (socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n"
                              "\r\n{\"servers\":[");
                // Pushes the bytes out now, so that the client has the whole head well before the
                // stall ends.
                socket->flush();
                // With the socket as context, the timer's handler is dropped if the socket is
                // destroyed first.
                QTimer::singleShot(m_stall, socket, [this, socket] {
                    // abort() closes at once with the request still unread, which produces the
                    // reset. disconnectFromHost() is the orderly close that sends a FIN.
                    if (m_reset)
                        socket->abort();
                    else
                        socket->disconnectFromHost();
                });
            });
        }
    }

    bool m_reset;
    std::chrono::milliseconds m_stall;
    // Declared last and so destroyed first: the sockets it handed out are its children and go with
    // it, while the members their handlers read still exist.
    QTcpServer m_server;
};

} // namespace

// Qt Test runs each private slot as a test, and pairs a slot named x_data with x, running x once
// for each row. The class has no data members: the clients and servers are locals of each test, so
// none carries over to the next row or test.
class ApiClientTest : public QObject {
    Q_OBJECT

private slots:
    void everyOperationSendsItsRequest();
    void sessionHeadersFollowTheClientState();
    void pathsAndBodiesCarryOutsideTextSafely();
    void answers_data();
    void answers();
    void headThatNeverCompletesIsANetworkFailure_data();
    void headThatNeverCompletesIsANetworkFailure();
    void slowBodyAfterPromptHeadSucceeds();
    void bodyCutShortIsANetworkFailure();
    void stalledBodyWaitsUntilTheConnectionBreaks_data();
    void stalledBodyWaitsUntilTheConnectionBreaks();
    void bodyThatStallsForGoodEndsAtTheDeadline_data();
    void bodyThatStallsForGoodEndsAtTheDeadline();
    void tlsPeerItCannotTrustIsRefused_data();
    void tlsPeerItCannotTrustIsRefused();
    void redirectsAreNotFollowed_data();
    void redirectsAreNotFollowed();
    void unreachableBackendIsANetworkFailure();
    void logoutAlwaysDropsTheToken();
    void baseUrlFromTheEnvironmentFirst();
};

// Runs a table of calls through one client that has both a token and a device key. The rows with
// auth set to false therefore prove that the session headers are held back, not that there was
// nothing to send.
void ApiClientTest::everyOperationSendsItsRequest()
{
    RawHttpServer server(answerWith(okEmptyObject()));
    // The platform is given explicitly, so the body expected from registerDevice is the same on
    // whatever machine runs the test.
    ApiClient client(server.baseUrl(), QStringLiteral("windows"));
    client.setToken(QStringLiteral("tok-1"));
    client.setDeviceKey(QString::fromLatin1(kDeviceKey));

    // The call is stored as a function so that its request starts when the loop reaches the row.
    // Were the tasks created while the table is built, the request counts could not be tied to a
    // row.
    struct Case {
        const char *name;
        std::function<QCoro::Task<Json>()> call;
        QByteArray requestLine;
        QByteArray body;
        bool auth;
    };
    const QString email = QStringLiteral("ann@example.com");
    // Bodies are compared byte for byte, so the order of the JSON keys matters too. The sign-in
    // calls authVerify, authLogin and authLoginId carry the device key in the body, as they send
    // no session headers, while resetVerify has the same inputs as authVerify but sends no key.
    const std::vector<Case> cases = {
        {"authStart", [&] { return client.authStart(email); }, "POST /v1/auth/start HTTP/1.1",
         R"({"email":"ann@example.com"})", false},
        {"resetStart", [&] { return client.resetStart(email); }, "POST /v1/auth/reset/start HTTP/1.1",
         R"({"email":"ann@example.com"})", false},
        {"authVerify", [&] { return client.authVerify(email, "123456"); }, "POST /v1/auth/verify HTTP/1.1",
         R"({"email":"ann@example.com","code":"123456","deviceKey":"0123456789abcdef"})", false},
        {"resetVerify", [&] { return client.resetVerify(email, "123456"); },
         "POST /v1/auth/reset/verify HTTP/1.1", R"({"email":"ann@example.com","code":"123456"})", false},
        {"authRegister", [&] { return client.authRegister("t-1", "ann", "secret pw"); },
         "POST /v1/auth/register HTTP/1.1", R"({"ticket":"t-1","username":"ann","password":"secret pw"})",
         false},
        {"authLogin", [&] { return client.authLogin("ann", "secret pw"); }, "POST /v1/auth/login HTTP/1.1",
         R"({"identifier":"ann","password":"secret pw","deviceKey":"0123456789abcdef"})", false},
        {"authLoginId", [&] { return client.authLoginId("ZARN-1234"); }, "POST /v1/auth/login-id HTTP/1.1",
         R"({"identifier":"ZARN-1234","deviceKey":"0123456789abcdef"})", false},
        {"resetComplete", [&] { return client.resetComplete("t-2", "new secret"); },
         "POST /v1/auth/reset/complete HTTP/1.1", R"({"ticket":"t-2","password":"new secret"})", false},
        {"me", [&] { return client.me(); }, "GET /v1/me HTTP/1.1", "", true},
        {"registerDevice", [&] { return client.registerDevice(kDeviceKey, "Ann's PC"); },
         "POST /v1/devices/register HTTP/1.1",
         R"({"key":"0123456789abcdef","platform":"windows","name":"Ann's PC"})", true},
        {"removeDevice", [&] { return client.removeDevice("dev_1"); }, "DELETE /v1/devices/dev_1 HTTP/1.1",
         "", true},
        {"changePassword", [&] { return client.changePassword("old pw", "new pw"); },
         "POST /v1/account/password HTTP/1.1", R"({"current":"old pw","next":"new pw"})", true},
        {"getConfig", [&] { return client.getConfig(); }, "GET /v1/config HTTP/1.1", "", true},
        {"appLatest", [&] { return client.appLatest(); }, "GET /v1/app/latest HTTP/1.1", "", false},
    };

    for (const Case &c : cases) {
        // Taken before the call so that the check below can demand exactly one more request: none
        // missing, and none sent twice.
        const qsizetype before = server.requests().size();
        const Outcome outcome = finish(c.call());
        QVERIFY2(outcome.done && outcome.value, c.name);
        QCOMPARE(server.requests().size(), before + 1);
        const SeenRequest seen = SeenRequest::parse(server.requests().last());
        QVERIFY2(seen.requestLine == c.requestLine, c.name);
        // On a mismatch the message shows the row's name and the body that really arrived.
        QVERIFY2(seen.body == c.body, c.name + QByteArray(": ") + seen.body);
        // Holds for GET and DELETE as well, although they have no body. The value must be the bare
        // media type, with no charset parameter.
        QVERIFY2(seen.count("content-type") == 1 && seen.value("content-type") == "application/json", c.name);
        if (c.auth) {
            QVERIFY2(seen.value("authorization") == "Bearer tok-1", c.name);
            QVERIFY2(seen.value("x-zarn-device") == kDeviceKey, c.name);
            // indexOf() gives -1 for a missing header, which would pass as "earlier". The order
            // check is sound because the checks above have already shown that all three headers
            // are there.
            QVERIFY2(seen.indexOf("content-type") < seen.indexOf("authorization") &&
                         seen.indexOf("authorization") < seen.indexOf("x-zarn-device"),
                     c.name);
        } else {
            QVERIFY2(seen.count("authorization") == 0 && seen.count("x-zarn-device") == 0, c.name);
        }
    }

    // Kept out of the table because it yields no JSON and is awaited with finishVoid(). It also
    // has to come last: logging out drops the token that the rows with auth set rely on.
    QVERIFY(finishVoid(client.logout()));
    const SeenRequest logout = SeenRequest::parse(server.requests().last());
    QCOMPARE(logout.requestLine, QByteArray("POST /v1/auth/logout HTTP/1.1"));
    QCOMPARE(logout.value("authorization"), QByteArray("Bearer tok-1"));
    QCOMPARE(logout.body, QByteArray());
}

// Covers the two halves of the session separately, first a key without a token and then a token
// without a key, to show that each header depends on its own value alone.
void ApiClientTest::sessionHeadersFollowTheClientState()
{
    RawHttpServer server(answerWith(okEmptyObject()));
    ApiClient client(server.baseUrl());

    // Signed out, with the device key that every installation has: the key goes, no Authorization.
    client.setDeviceKey(QString::fromLatin1(kDeviceKey));
    // The call goes out although no token is set: the client leaves it to the server to judge
    // whether the caller is signed in.
    QVERIFY(finish(client.me()).value);
    SeenRequest seen = SeenRequest::parse(server.requests().last());
    QCOMPARE(seen.count("authorization"), 0);
    QCOMPARE(seen.value("x-zarn-device"), kDeviceKey);

    // Without a device key the sign-in bodies leave it out instead of sending an empty one.
    ApiClient keyless(server.baseUrl());
    // A token but no device key, the reverse of the client above.
    keyless.setToken(QStringLiteral("tok-2"));
    QVERIFY(finish(keyless.authVerify("ann@example.com", "000111")).value);
    QCOMPARE(SeenRequest::parse(server.requests().last()).body,
             QByteArray(R"({"email":"ann@example.com","code":"000111"})"));
    QVERIFY(finish(keyless.authLogin("ann", "pw")).value);
    QCOMPARE(SeenRequest::parse(server.requests().last()).body,
             QByteArray(R"({"identifier":"ann","password":"pw"})"));
    QVERIFY(finish(keyless.authLoginId("ZARN-1")).value);
    QCOMPARE(SeenRequest::parse(server.requests().last()).body, QByteArray(R"({"identifier":"ZARN-1"})"));
    // An ordinary session call shows the same rule for headers: the token is sent, and the device
    // header is left out entirely rather than sent empty.
    QVERIFY(finish(keyless.getConfig()).value);
    seen = SeenRequest::parse(server.requests().last());
    QCOMPARE(seen.value("authorization"), QByteArray("Bearer tok-2"));
    QCOMPARE(seen.count("x-zarn-device"), 0);

    // The platform comes from the provider the client was made with; by default this machine's.
    QVERIFY(finish(client.registerDevice("k", "n")).value);
    // Built from the same function that supplies the default, so the expectation holds on each
    // platform.
    const QByteArray expected =
        R"({"key":"k","platform":")" + zarn::defaultDevicePlatform().toLatin1() + R"(","name":"n"})";
    QCOMPARE(SeenRequest::parse(server.requests().last()).body, expected);
}

void ApiClientTest::pathsAndBodiesCarryOutsideTextSafely()
{
    RawHttpServer server(answerWith(okEmptyObject()));
    // The base URL has a path of its own, which must stay in front of the /v1 paths.
    ApiClient client(server.baseUrl() + QStringLiteral("/api"));
    client.setToken(QStringLiteral("tok"));

    // A device id is one path segment whatever it holds.
    QVERIFY(finish(client.removeDevice(QStringLiteral("a/b c?é#../x"))).value);
    // The slash, space, question mark and hash become %2F, %20, %3F and %23, and é becomes its two
    // UTF-8 bytes, %C3%A9. The dots stay, but with the slashes encoded "..%2Fx" cannot act as a
    // step up to the parent path.
    QCOMPARE(SeenRequest::parse(server.requests().last()).requestLine,
             QByteArray("DELETE /api/v1/devices/a%2Fb%20c%3F%C3%A9%23..%2Fx HTTP/1.1"));

    // Text travels as UTF-8 JSON, quotes and control characters escaped.
    QVERIFY(
        finish(client.authRegister("t", QStringLiteral("Zoë \"Z\"\n"), QStringLiteral("пароль🙂")))
            .value);
    QCOMPARE(
        SeenRequest::parse(server.requests().last()).body,
        QByteArray("{\"ticket\":\"t\",\"username\":\"Zo\xc3\xab \\\"Z\\\"\\n\","
                   "\"password\":\"\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c\xf0\x9f\x99\x82\"}"));
}

// Each row is a complete raw answer with the outcome expected from it. In rows that succeed, code
// and message are left empty because answers() does not look at them.
void ApiClientTest::answers_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("json"); // the answer, or the exception's body
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // A null type, as made by QByteArray(), leaves the Content-Type header out altogether.
    const auto ok = [](const QByteArray &type, const QByteArray &body) {
        QList<QByteArray> headers;
        if (!type.isNull())
            headers.append("Content-Type: " + type);
        return RawHttpServer::response("HTTP/1.1 200 OK", headers, body);
    };
    // The two strings are the same bytes read in two ways. The ü is c3 bc in UTF-8, and read as
    // ISO-8859-1 those two bytes turn into Ã and ¼, so a row's expected text tells which decoding
    // was used.
    const QString zurich = QStringLiteral(R"({"city":"Zürich"})");
    const QString mojibake = QStringLiteral(R"({"city":"ZÃ¼rich"})");

    QTest::newRow("bare application/json is UTF-8")
        << ok("application/json", "{\"city\":\"Z\xc3\xbcrich\"}") << true << zurich << ""
        << "";
    QTest::newRow("media type compared without case")
        << ok("Application/JSON", "{\"city\":\"Z\xc3\xbcrich\"}") << true << zurich << ""
        << "";
    // The single byte fc is ü in ISO-8859-1 but is not valid UTF-8, so this row cannot pass if the
    // body is read as UTF-8.
    QTest::newRow("missing Content-Type is ISO-8859-1")
        << ok(QByteArray(), "{\"city\":\"Z\xfcrich\"}") << true << zurich << ""
        << "";
    // The same bytes as in the first row, but the garbled reading is expected: without a charset
    // the default depends on the media type.
    QTest::newRow("text/plain without charset is ISO-8859-1")
        << ok("text/plain", "{\"city\":\"Z\xc3\xbcrich\"}") << true << mojibake << ""
        << "";
    QTest::newRow("named charset windows-1251")
        << ok("text/plain; charset=windows-1251", "{\"city\":\"\xcc\xee\xf1\xea\xe2\xe0\"}") << true
        << QStringLiteral(R"({"city":"Москва"})") << ""
        << "";
    // utf16() gives the units in the machine's own byte order, so the mark ff fe fits on a
    // little-endian machine. The length is doubled because size() counts 16-bit units, not bytes.
    QTest::newRow("named charset UTF-16 with byte order mark")
        << ok("application/json; charset=utf-16",
              QByteArray("\xff\xfe", 2) +
                  QByteArray(reinterpret_cast<const char *>(zurich.utf16()), zurich.size() * 2))
        << true << zurich << ""
        << "";
    QTest::newRow("quoted charset, upper-case parameter name")
        << ok("application/json; CHARSET=\"utf-8\"", "{\"city\":\"Z\xc3\xbcrich\"}") << true << zurich << ""
        << "";
    // An unknown charset name does not bring back the UTF-8 default of application/json; the body
    // is read as ISO-8859-1.
    QTest::newRow("unknown charset falls back to ISO-8859-1")
        << ok("application/json; charset=x-no-such-thing", "{\"city\":\"Z\xc3\xbcrich\"}") << true << mojibake
        << ""
        << "";
    // With a 2xx status, a body that is not a JSON object does not make the call fail. The caller
    // gets an empty object, as the next rows show for broken and empty bodies too.
    QTest::newRow("a JSON array reads as an empty object") << ok("application/json", "[1,2]") << true << "{}"
                                                           << ""
                                                           << "";
    QTest::newRow("broken JSON reads as an empty object")
        << ok("application/json", R"({"a":)") << true << "{}"
        << ""
        << "";
    QTest::newRow("empty 200 reads as an empty object") << ok("application/json", "") << true << "{}"
                                                        << ""
                                                        << "";
    QTest::newRow("empty 204 reads as an empty object")
        << RawHttpServer::response("HTTP/1.1 204 No Content", {}, "") << true << "{}"
        << ""
        << "";
    // Compared as text, so a JSON type that sorts its keys, as QJsonObject does, would fail here
    // by putting "a" before "z".
    QTest::newRow("answer keys keep their order")
        << ok("application/json", R"({"z":1,"a":{"y":2,"b":3}})") << true << R"({"z":1,"a":{"y":2,"b":3}})"
        << ""
        << "";

    // Takes the whole status line, and labels the body as JSON even where it is empty or cut off.
    const auto fail = [](const QByteArray &status, const QByteArray &body) {
        return RawHttpServer::response(status, {"Content-Type: application/json"}, body);
    };
    // The code and message are lifted out of the error object, while the exception also keeps the
    // whole answer as its body.
    QTest::newRow("error with code and message")
        << fail("HTTP/1.1 429 Too Many Requests",
                R"({"error":{"code":"rate_limited","message":"Slow down."}})")
        << false << R"({"error":{"code":"rate_limited","message":"Slow down."}})"
        << "rate_limited"
        << "Slow down.";
    // The fallbacks are independent: the code the server gave is kept, and just the missing
    // message is replaced by the general text.
    QTest::newRow("error with code only")
        << fail("HTTP/1.1 400 Bad Request", R"({"error":{"code":"bad_code"}})") << false
        << R"({"error":{"code":"bad_code"}})"
        << "bad_code"
        << "Something went wrong.";
    QTest::newRow("error without a body") << fail("HTTP/1.1 500 Internal Server Error", "") << false << "{}"
                                          << "error"
                                          << "Something went wrong.";
    // An error member that is not an object supplies neither code nor message, yet the body still
    // reaches the caller unchanged, the extra member included.
    QTest::newRow("error member that is a string")
        << fail("HTTP/1.1 400 Bad Request", R"({"error":"bad things","extra":1})") << false
        << R"({"error":"bad things","extra":1})"
        << "error"
        << "Something went wrong.";
    // A JSON null counts as missing, so the defaults apply instead of the text "null".
    QTest::newRow("null code and message")
        << fail("HTTP/1.1 401 Unauthorized", R"({"error":{"code":null,"message":null}})") << false
        << R"({"error":{"code":null,"message":null}})"
        << "error"
        << "Something went wrong.";
    // Other plain values are turned into text: 42 becomes "42" and true becomes "true".
    QTest::newRow("code and message that are not text")
        << fail("HTTP/1.1 422 Unprocessable Entity", R"({"error":{"code":42,"message":true}})") << false
        << R"({"error":{"code":42,"message":true}})"
        << "42"
        << "true";
    QTest::newRow("HTML error page") << RawHttpServer::response("HTTP/1.1 502 Bad Gateway",
                                                                {"Content-Type: text/html"}, "<h1>502</h1>")
                                     << false << "{}"
                                     << "error"
                                     << "Something went wrong.";
    QTest::newRow("503 with an error object")
        << fail("HTTP/1.1 503 Service Unavailable",
                R"({"error":{"code":"maintenance","message":"Back soon."}})")
        << false << R"({"error":{"code":"maintenance","message":"Back soon."}})"
        << "maintenance"
        << "Back soon.";
    QTest::newRow("503 without a body") << fail("HTTP/1.1 503 Service Unavailable", "") << false << "{}"
                                        << "error"
                                        << "Something went wrong.";
    // Retry-After makes no difference to the outcome, which is the same as for a 503 without a
    // body.
    QTest::newRow("503 page from a proxy, with Retry-After")
        << RawHttpServer::response("HTTP/1.1 503 Service Unavailable",
                                   {"Content-Type: text/html", "Retry-After: 30"},
                                   "<html><body>Try later</body></html>")
        << false << "{}"
        << "error"
        << "Something went wrong.";
    // Nothing is salvaged from JSON that does not parse: the code "x" can be seen in the bytes,
    // but the default is reported.
    QTest::newRow("500 with JSON cut off")
        << fail("HTTP/1.1 500 Internal Server Error", R"({"error":{"code":"x")") << false << "{}"
        << "error"
        << "Something went wrong.";
    QTest::newRow("unusual status outside 2xx")
        << fail("HTTP/1.1 418 I'm a teapot", R"({"error":{"code":"teapot","message":"No."}})") << false
        << R"({"error":{"code":"teapot","message":"No."}})"
        << "teapot"
        << "No.";
    // Error bodies go through the same charset handling as successful ones, so the byte fc arrives
    // in the message as ü.
    QTest::newRow("error text decoded by its charset")
        << RawHttpServer::response("HTTP/1.1 403 Forbidden", {"Content-Type: text/plain; charset=iso-8859-1"},
                                   "{\"error\":{\"code\":\"x\",\"message\":\"Z\xfcrich\"}}")
        << false << R"({"error":{"code":"x","message":"Zürich"}})"
        << "x"
        << "Zürich";
}

// Plays one row's answer to a fresh client. The json column is compared with the result when the
// call succeeds, and with the exception's body when it fails.
void ApiClientTest::answers()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, succeeds);
    QFETCH(QString, json);
    QFETCH(QString, code);
    QFETCH(QString, message);

    RawHttpServer server(answerWith(raw));
    ApiClient client(server.baseUrl());
    const Outcome outcome = finish(client.getConfig());
    QVERIFY(outcome.done);
    if (succeeds) {
        // If the call fails after all, the error code is printed, which tells a transport failure
        // from an answer read as an error.
        QVERIFY2(outcome.value, qPrintable(outcome.code()));
        QCOMPARE(outcome.json(), json);
    } else {
        QVERIFY(outcome.error);
        QCOMPARE(outcome.code(), code);
        QCOMPARE(outcome.message(), message);
        QCOMPARE(outcome.body(), json);
    }
}

void ApiClientTest::headThatNeverCompletesIsANetworkFailure_data()
{
    QTest::addColumn<QByteArray>("sent");
    // Writing empty bytes sends nothing, so the client sees an accepted connection that stays
    // silent.
    QTest::newRow("nothing at all") << QByteArray();
    // The blank line that ends a head is missing, so bytes have arrived but the head is still
    // open.
    QTest::newRow("status line only") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n");
}

void ApiClientTest::headThatNeverCompletesIsANetworkFailure()
{
    QFETCH(QByteArray, sent);
    // Checks the default limit on a separate client that sends nothing, before the test works with
    // a much shorter one. Both sides are made qint64 so that QCOMPARE gets equal types.
    QCOMPARE(qint64(ApiClient(QStringLiteral("http://127.0.0.1")).headTimeout().count()), qint64(15000));

    // The socket is never closed here, so the request can end only through the client's own limit.
    RawHttpServer server([sent](QTcpSocket *socket, const QByteArray &) { socket->write(sent); });
    ApiClient client(server.baseUrl());
    client.setHeadTimeout(300ms);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = finish(client.me(), 5s);
    QVERIFY(outcome.done);
    QCOMPARE(outcome.code(), QStringLiteral("network"));
    QCOMPARE(outcome.message(), QStringLiteral("Can't reach the server. Please try again."));
    QCOMPARE(outcome.body(), QStringLiteral("{}"));
    // Not before the limit, give or take the 5 % a coarse timer may fire early.
    QVERIFY2(clock.elapsed() >= 285, qPrintable(QString::number(clock.elapsed())));
    // Far below the 15 s default, which shows that the shortened limit was the one in force.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void ApiClientTest::slowBodyAfterPromptHeadSucceeds()
{
    // The head comes at once; the body takes four times the head limit to arrive, in pieces.
    const QByteArray body = R"({"servers":[],"issuedAt":1700000000,"note":"slow"})";
    RawHttpServer server([body](QTcpSocket *socket, const QByteArray &) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        socket->flush();
        // Rounded up so that four pieces cover the body: its 50 bytes give a piece of 13, and
        // mid() cuts the last one down to the remaining 11.
        const qsizetype piece = body.size() / 4 + 1;
        for (int i = 0; i < 4; ++i) {
            // The pieces leave at 500, 1000, 1500 and 2000 ms. Each handler owns a copy of its
            // chunk, since the responder has long returned by the time it runs.
            QTimer::singleShot(500 * (i + 1), socket,
                               [socket, chunk = body.mid(i * piece, piece), last = i == 3] {
                                   socket->write(chunk);
                                   if (last)
                                       socket->disconnectFromHost();
                               });
        }
    });
    ApiClient client(server.baseUrl());
    // As short as the wait for the first piece, so the call succeeds only if the limit stops
    // counting once the head is complete.
    client.setHeadTimeout(500ms);
    const Outcome outcome = finish(client.getConfig(), 10s);
    QVERIFY(outcome.done);
    QVERIFY2(outcome.value, qPrintable(outcome.code()));
    QCOMPARE(outcome.json(), QString::fromUtf8(body));
}

// Ends the connection in an orderly way after 12 of the 100 promised bytes.
void ApiClientTest::bodyCutShortIsANetworkFailure()
{
    RawHttpServer server([](QTcpSocket *socket, const QByteArray &) {
        RawHttpServer::writeAndClose(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                             "Content-Length: 100\r\n\r\n{\"servers\":[");
    });
    ApiClient client(server.baseUrl());
    const Outcome outcome = finish(client.getConfig());
    QVERIFY(outcome.done);
    // Content-Length tells this case from a complete body with broken JSON, which answers()
    // expects to read as an empty object. Here the call has to fail.
    QCOMPARE(outcome.code(), QStringLiteral("network"));
}

// A body that stalls past the head limit is waited for (within the request's deadline), and fails
// when the connection breaks, however it breaks.
void ApiClientTest::stalledBodyWaitsUntilTheConnectionBreaks_data()
{
    QTest::addColumn<bool>("reset");
    QTest::newRow("closed") << false;
    QTest::newRow("reset") << true;
}

void ApiClientTest::stalledBodyWaitsUntilTheConnectionBreaks()
{
    QFETCH(bool, reset);
    // Six times the head limit set below, so a limit that wrongly went on counting into the body
    // would end the call long before the break.
    constexpr auto stall = 1200ms;
    BreakingServer server(reset, stall);
    ApiClient client(server.baseUrl());
    client.setToken(QStringLiteral("tok"));
    client.setHeadTimeout(200ms);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = finish(client.getConfig(), 10s);
    QVERIFY(outcome.done);
    QCOMPARE(outcome.code(), QStringLiteral("network"));
    QCOMPARE(outcome.message(), QStringLiteral("Can't reach the server. Please try again."));
    QCOMPARE(outcome.body(), QStringLiteral("{}"));
    // Not before the break: the head had come, so its limit no longer applied.
    QVERIFY2(clock.elapsed() >= stall.count() - 20, qPrintable(QString::number(clock.elapsed())));
    // The call must end soon after the break, not run on until finish() reaches its own 10 s.
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
}

// A body that stalls with the connection left open ends at the request's deadline, as the network
// failure it is: whatever waits on it (a busy button, a spinner) does not wait forever.
void ApiClientTest::bodyThatStallsForGoodEndsAtTheDeadline_data()
{
    QTest::addColumn<QByteArray>("sent");
    // The 11 bytes of {"servers": out of an announced 36.
    QTest::newRow("a third of the body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                       "Content-Length: 36\r\n\r\n{\"servers\":");
    // The chunk itself is whole, its size b being hexadecimal for 11. What is missing is the
    // zero-length chunk that ends such a body, so the client cannot take it as complete.
    QTest::newRow("a chunk, then nothing")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "b\r\n{\"servers\":\r\n");
    // The status is already known to be 503, but the test still expects the code "network": an
    // error whose announced body does not arrive is not reported as the server's answer.
    QTest::newRow("an error's head only") << QByteArray("HTTP/1.1 503 Service Unavailable\r\n"
                                                        "Content-Type: application/json\r\nContent-Length: 80\r\n\r\n");
}

void ApiClientTest::bodyThatStallsForGoodEndsAtTheDeadline()
{
    QFETCH(QByteArray, sent);
    // Checks the default deadline on a client that sends nothing, so the test need not wait a
    // minute for it.
    QCOMPARE(qint64(ApiClient(QStringLiteral("http://127.0.0.1")).requestDeadline().count()), qint64(60000));

    // Notes the accepted sockets without owning them; an entry turns null if its socket is
    // deleted. Declared before the server, whose responder holds a reference to it.
    QList<QPointer<QTcpSocket>> open;
    RawHttpServer server([sent, &open](QTcpSocket *socket, const QByteArray &) {
        socket->write(sent);
        socket->flush();
        open.append(socket); // and never another byte, nor a close
    });
    ApiClient client(server.baseUrl());
    client.setToken(QStringLiteral("tok"));
    // The head limit is left at its default of 15 s, so an end after about 700 ms can come only
    // from the deadline.
    client.setRequestDeadline(700ms);
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = finish(client.getConfig(), 10s);
    QVERIFY(outcome.done);
    QCOMPARE(outcome.code(), QStringLiteral("network"));
    QCOMPARE(outcome.message(), QStringLiteral("Can't reach the server. Please try again."));
    QCOMPARE(outcome.body(), QStringLiteral("{}"));
    // Not before the deadline, give or take the 5 % a coarse timer (Qt's default kind) may fire early.
    QVERIFY2(clock.elapsed() >= 665, qPrintable(QString::number(clock.elapsed())));
    // Below both defaults, 15 s for the head and 60 s for the whole request, so neither of them
    // can have ended the call.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // The server's side was still open: the client gave up, nothing broke the connection.
    QCOMPARE(open.size(), 1);
}

// A TLS peer is accepted only on the platform's trust and for the address asked for; a refused
// peer never sees the request (nor the token in it).
void ApiClientTest::tlsPeerItCannotTrustIsRefused_data()
{
    QTest::addColumn<QString>("subjectAltName");
    QTest::addColumn<bool>("trusted"); // the client is told to trust this certificate
    QTest::addColumn<bool>("succeeds");
    // The second row isolates the name check, as its certificate is trusted but issued for another
    // host. The third uses the same setup and succeeds, which shows that the refusals are not
    // caused by a TLS server that does not work at all.
    QTest::newRow("self-signed, unknown CA") << QStringLiteral("IP:127.0.0.1") << false << false;
    QTest::newRow("trusted, for another name") << QStringLiteral("DNS:backend.test") << true << false;
    QTest::newRow("trusted, for this address") << QStringLiteral("IP:127.0.0.1") << true << true;
}

void ApiClientTest::tlsPeerItCannotTrustIsRefused()
{
    QFETCH(QString, subjectAltName);
    QFETCH(bool, trusted);
    QFETCH(bool, succeeds);

    // Holds the generated key and certificate, and deletes them when the test function ends.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Makes a fresh self-signed certificate on the P-256 curve for each row. With -nodes the key
    // is written unencrypted, so it can be loaded below without a passphrase.
    QVERIFY(
        runOpenssl(dir.path(), {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days", "2", "-subj",
                                "/CN=Zarn Loopback", "-addext", "subjectAltName=" + subjectAltName}));
    const QList<QSslCertificate> certificate =
        QSslCertificate::fromPath(dir.filePath(QStringLiteral("cert.pem")));
    // fromPath() returns an empty list when it finds no certificate, so the count is checked
    // before front() is used.
    QCOMPARE(certificate.size(), qsizetype(1));
    QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    // The algorithm has to match the key that openssl made; a key that cannot be read as EC comes
    // out null, which the next line catches.
    const QSslKey key(keyFile.readAll(), QSsl::Ec);
    QVERIFY(!key.isNull());

    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(certificate.front());
    serverTls.setPrivateKey(key);
    RawHttpServer server(answerWith(okEmptyObject()), serverTls);
    // Makes sure the server really speaks TLS, as the rows would prove nothing over plain HTTP.
    QVERIFY(server.baseUrl().startsWith(QStringLiteral("https://")));

    ApiClient client(server.baseUrl());
    client.setToken(QStringLiteral("tok-secret"));
    if (trusted) {
        QSslConfiguration clientTls = QSslConfiguration::defaultConfiguration();
        // Replaces the client's list of authorities with this one certificate. Being self-signed,
        // it is its own issuer, so the chain ends there.
        clientTls.setCaCertificates(certificate);
        client.setSslConfiguration(clientTls);
    }
    const Outcome outcome = finish(client.getConfig());
    QVERIFY(outcome.done);
    if (succeeds) {
        QVERIFY2(outcome.value, qPrintable(outcome.code()));
        // Shows that the request did arrive, which gives the zero expected in the refused rows its
        // meaning.
        QCOMPARE(server.requests().size(), 1);
    } else {
        QCOMPARE(outcome.code(), QStringLiteral("network"));
        QCOMPARE(outcome.message(), QStringLiteral("Can't reach the server. Please try again."));
        QCOMPARE(outcome.body(), QStringLiteral("{}"));
        QCOMPARE(server.requests().size(), 0);
    }
}

// A redirect is an answer like any other outside 2xx: it is not followed, so the session headers
// never go anywhere but the backend they were meant for.
void ApiClientTest::redirectsAreNotFollowed_data()
{
    QTest::addColumn<QByteArray>("status");
    // A keyword rather than an address, because the ports are not known until the servers listen.
    // The test turns it into a URL.
    QTest::addColumn<QString>("target"); // where the Location points
    QTest::addColumn<bool>("post");
    QTest::newRow("302 to another port") << QByteArray("302 Found") << QStringLiteral("port") << false;
    QTest::newRow("301 to another host name")
        << QByteArray("301 Moved Permanently") << QStringLiteral("host") << false;
    QTest::newRow("307 to another port, POST")
        << QByteArray("307 Temporary Redirect") << QStringLiteral("port") << true;
    QTest::newRow("308 to another port, POST")
        << QByteArray("308 Permanent Redirect") << QStringLiteral("port") << true;
    QTest::newRow("303 to another port, POST")
        << QByteArray("303 See Other") << QStringLiteral("port") << true;
    QTest::newRow("302 within the same backend")
        << QByteArray("302 Found") << QStringLiteral("origin") << false;
}

void ApiClientTest::redirectsAreNotFollowed()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, target);
    QFETCH(bool, post);

    // The answer waiting at each redirect target. If the client followed the redirect, the call
    // would succeed, and the checks below would fail.
    const QByteArray followed = RawHttpServer::response("HTTP/1.1 200 OK", {"Content-Type: application/json"},
                                                        R"({"followed":true})");
    RawHttpServer elsewhere(answerWith(followed));
    // Filled in further down, once both servers have their ports. The responder captures it by
    // reference and so reads the final value when a request comes in.
    QByteArray location;
    RawHttpServer server([&](QTcpSocket *socket, const QByteArray &request) {
        // This server also plays the target for the "origin" row, so following a redirect within
        // the same backend would be noticed as well.
        if (request.contains("/v1/moved"))
            RawHttpServer::writeAndClose(socket, followed);
        else
            RawHttpServer::writeAndClose(
                socket, RawHttpServer::response("HTTP/1.1 " + status, {"Location: " + location}, ""));
    });
    const QByteArray port = elsewhere.baseUrl().section(u':', -1).toLatin1();
    if (target == QLatin1String("port"))
        location = elsewhere.baseUrl().toLatin1() + "/v1/moved";
    else if (target == QLatin1String("host"))
        location = "http://localhost:" + port + "/v1/moved";
    else
        location = server.baseUrl().toLatin1() + "/v1/moved";

    ApiClient client(server.baseUrl());
    client.setToken(QStringLiteral("tok-secret"));
    client.setDeviceKey(QString::fromLatin1(kDeviceKey));
    // Only the chosen call is made. changePassword is a POST with a body, so the rows with post
    // set cover redirects that would repeat the body (307 and 308) and one that would turn it into
    // a GET (303).
    const Outcome outcome = finish(post ? client.changePassword("old", "new") : client.getConfig());
    QVERIFY(outcome.done);
    QCOMPARE(outcome.json(), QStringLiteral("<failed>"));
    // The code is "error" and not "network": the redirect counts as an answer received, and with
    // no error object in its empty body the defaults are used.
    QCOMPARE(outcome.code(), QStringLiteral("error"));
    QCOMPARE(outcome.message(), QStringLiteral("Something went wrong."));
    // One request here rules out a redirect followed on the same backend, and none at the other
    // server rules out the remaining rows.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(elsewhere.requests().size(), 0);
}

// Covers two ways of not reaching a server at all, a refused connection and a base URL that is no
// URL.
void ApiClientTest::unreachableBackendIsANetworkFailure()
{
    ApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    const Outcome outcome = finish(client.appLatest());
    QVERIFY(outcome.done);
    QCOMPARE(outcome.code(), QStringLiteral("network"));
    QCOMPARE(outcome.message(), QStringLiteral("Can't reach the server. Please try again."));
    QCOMPARE(outcome.body(), QStringLiteral("{}"));

    // The constructor accepts the text; the fault shows up when a call is made, under the same
    // code as a refused connection, so callers need no separate case for it.
    ApiClient broken(QStringLiteral("not a url at all"));
    QCOMPARE(finish(broken.appLatest()).code(), QStringLiteral("network"));
}

// The token must be gone whether or not the server could be told, and logout() itself must finish
// without an error in both cases.
void ApiClientTest::logoutAlwaysDropsTheToken()
{
    // Unreachable backend.
    ApiClient offline(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    offline.setToken(QStringLiteral("tok"));
    QVERIFY(finishVoid(offline.logout()));
    QVERIFY(!offline.token());

    // A backend that refuses.
    RawHttpServer server(answerWith(
        RawHttpServer::response("HTTP/1.1 401 Unauthorized", {"Content-Type: application/json"},
                                R"({"error":{"code":"unauthorized","message":"Please sign in again."}})")));
    ApiClient client(server.baseUrl());
    client.setToken(QStringLiteral("tok"));
    QVERIFY(finishVoid(client.logout()));
    QVERIFY(!client.token());
    // The refusal is accepted as it is: the client does not try the logout a second time.
    QCOMPARE(server.requests().size(), 1);
}

void ApiClientTest::baseUrlFromTheEnvironmentFirst()
{
    // Both trailing slashes must go, so that appending a path such as /v1/me does not give a
    // doubled slash.
    qputenv("ZARN_API_BASE_URL", "http://backend.test:9000//");
    QCOMPARE(zarn::defaultApiBaseUrl(), QStringLiteral("http://backend.test:9000"));
    // A variable that is set but empty counts as not set, and the address compiled in through the
    // macro of the same name is used.
    qputenv("ZARN_API_BASE_URL", "");
    QCOMPARE(zarn::defaultApiBaseUrl(), QStringLiteral(ZARN_API_BASE_URL));
    // Checks the fallback with no variable at all, and takes the override out of the process
    // environment again.
    qunsetenv("ZARN_API_BASE_URL");
    QCOMPARE(zarn::defaultApiBaseUrl(), QStringLiteral(ZARN_API_BASE_URL));
}

// Creates a QCoreApplication rather than a GUI one: the sockets and timers need an event loop but
// no display.
QTEST_GUILESS_MAIN(ApiClientTest)
#include "api_client_test.moc"
