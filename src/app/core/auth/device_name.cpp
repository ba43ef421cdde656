#include "app/core/auth/device_name.h"

#include <QSysInfo>

namespace zarn {

namespace {

constexpr qsizetype kMaxDeviceName = 40;

} // namespace

QString deviceNameFromHostName(const QString &hostName, const QString &fallback)
{
    const QString name = hostName.trimmed();
    if (name.isEmpty() || name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return fallback;
    QString cut = name.left(kMaxDeviceName);
    // Never leave half of a character that needs two UTF-16 units.
    if (cut.size() == kMaxDeviceName && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

QString fallbackDeviceName(const QString &devicePlatform)
{
    return devicePlatform == QLatin1String("windows") ? QStringLiteral("Windows PC")
                                                      : QStringLiteral("Linux PC");
}

QString resolveDeviceNameNow(const QString &devicePlatform)
{
    return deviceNameFromHostName(QSysInfo::machineHostName(), fallbackDeviceName(devicePlatform));
}

QCoro::Task<QString> resolveDeviceName(QString devicePlatform)
{
    // Reading the host name does not block on any platform we run on; the task form is what
    // callers that pair await.
    co_return resolveDeviceNameNow(devicePlatform);
}

} // namespace zarn
