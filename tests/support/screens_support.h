// Helpers shared by the tests and the gallery of the sign-in, account and settings screens.
#pragma once

#include "frame_harness.h"
#include "run_task.h"

#include "app/core/api/api_client.h"
#include "app/features/splash/splash_gate.h"
#include "app/frame/routed_view.h"
#include "app/widgets/forms/text_field.h"

#include <QPushButton>
#include <QTest>

namespace zarn::test {

// The screen on show, as the type the test expects (null when another one is shown).
template <typename Screen> Screen *shownScreen(FrameHarness &h)
{
    return qobject_cast<Screen *>(h.app().routedView().page());
}

inline bool waitForSplash(FrameHarness &h)
{
    return QTest::qWaitFor([&] { return h.app().splash().isDone(); }, 15000);
}

// Starts the app with its window shown and waits for the splash to end.
inline bool startShown(FrameHarness &h)
{
    QString error;
    if (!h.start(&error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    h.container().show();
    return waitForSplash(h);
}

inline QPushButton *buttonLabelled(QWidget *root, const QString &label)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == label && button->isVisible())
            return button;
    }
    return nullptr;
}

// Types as a person would: one key event per character into the field's editor.
inline void typeInto(TextField *field, const QString &text)
{
    field->edit()->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(field->edit(), text);
}

inline bool ok(QCoro::Task<bool> task)
{
    const auto end = runTask(std::move(task));
    return end.done && !end.error && end.value && *end.value;
}

// A second device of an account, paired straight through the backend (as another installation
// would): signs in with the password, then registers under its own key and platform.
inline bool pairOtherDevice(const QString &baseUrl, const QString &identifier, const QString &password,
                            const QString &platform, const QString &name, const QString &key)
{
    ApiClient client(baseUrl, platform);
    client.setDeviceKey(key);
    const auto login = runTask(client.authLogin(identifier, password));
    if (!login.done || login.error || !login.value)
        return false;
    const auto token = login.value->find("token");
    if (token == login.value->end() || !token->is_string())
        return false;
    client.setToken(QString::fromStdString(token->get<std::string>()));
    const auto paired = runTask(client.registerDevice(key, name));
    return paired.done && !paired.error;
}

} // namespace zarn::test

#include "raw_http_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>

namespace zarn::test {

// A loopback address where nothing listens: every request to it fails as "network".
inline QString unreachableUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// The path of a recorded request ("POST /v1/auth/login").
inline QByteArray requestLine(const QByteArray &request)
{
    return request.left(request.indexOf(" HTTP/"));
}

inline QByteArray jsonAnswer(const QByteArray &status, const QByteArray &body)
{
    return RawHttpServer::response("HTTP/1.1 " + status,
                                   {"Content-Type: application/json",
                                    "Content-Length: " + QByteArray::number(body.size()), "Connection: close"},
                                   body);
}

// The longest the event loop went without running while `done` was false (sampled every 5 ms).
class LoopWatch {
public:
    LoopWatch()
    {
        m_clock.start();
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    qint64 worstGapMs() const { return m_worst; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

} // namespace zarn::test
