/*
 * Runs the backend as a child process and reads its stdout in two stages: the first line gives the
 * port, and what follows is gathered line by line so a test can count messages. Starting first
 * stops an earlier child, and stopping clears the port and the gathered text, so neither passes
 * from one run to the next.
 */
#include "backend_process.h"

#include <QDeadlineTimer>

bool BackendProcess::start(const QStringList &args, QString *error, const QProcessEnvironment &environment)
{
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral(ZARN_DEVBACKEND_PATH));
    m_process->setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    m_process->setProcessEnvironment(environment);
    // Its request log goes to the test's own stderr, where ctest shows it on failure.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start();
    if (!m_process->waitForStarted(5000)) {
        *error = QStringLiteral("cannot start the backend: ") + m_process->errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    // Each wait lasts 100 ms at most, so the deadline is looked at again often; a child that exits
    // early ends the loop without using up the ten seconds.
    while (!m_process->canReadLine() && !deadline.hasExpired() && m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(100);
    bool ok = false;
    const int port = m_process->canReadLine() ? m_process->readLine().trimmed().toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535) {
        *error = QStringLiteral("the backend printed no port (exit code %1)").arg(m_process->exitCode());
        // Only after the message is built, since stop() discards the process and its exit code
        // with it.
        stop();
        return false;
    }
    m_port = static_cast<quint16>(port);
    return true;
}

void BackendProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    m_port = 0;
    m_lines.clear();
    m_partial.clear();
}

int BackendProcess::printed(const QString &line)
{
    if (m_process) {
        m_partial += m_process->readAllStandardOutput();
        // Only whole lines are moved out: from "ab\ncd", "ab" is stored and "cd" waits for the
        // rest of its line.
        for (qsizetype end = m_partial.indexOf('\n'); end >= 0; end = m_partial.indexOf('\n')) {
            m_lines.append(QString::fromUtf8(m_partial.left(end)).trimmed());
            m_partial.remove(0, end + 1);
        }
    }
    return int(m_lines.count(line));
}

QString BackendProcess::baseUrl(const QString &scheme) const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port);
}
