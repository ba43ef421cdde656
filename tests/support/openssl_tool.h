// Runs the openssl command-line tool in `dir`, for tests that make their own certificates.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace zarn::test {

// True when openssl ran to a normal end with exit code 0 within 30 s.
inline bool runOpenssl(const QString &dir, const QStringList &args)
{
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::ForwardedChannels);
    openssl.start(QStringLiteral("openssl"), args);
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

} // namespace zarn::test
