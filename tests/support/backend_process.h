#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// The local backend as a real child process on a port it picks itself (the first line it prints).
class BackendProcess {
public:
    BackendProcess() = default;
    BackendProcess(const BackendProcess &) = delete;
    BackendProcess &operator=(const BackendProcess &) = delete;
    ~BackendProcess() { stop(); }

    // Starts with `--port 0` plus `args`; false (with the reason in `error`) when no port came.
    bool start(const QStringList &args, QString *error,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    void stop();

    quint16 port() const { return m_port; }

    // How many times the backend has printed `line` on stdout after its port (as far as the event
    // loop has delivered its output).
    int printed(const QString &line);
    QString baseUrl(const QString &scheme = QStringLiteral("http")) const;

private:
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QStringList m_lines;
    QByteArray m_partial;
};
