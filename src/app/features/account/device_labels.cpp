/*
 * Turns a device record into the words and the icon of its row. Title and subtitle both go through
 * the platform label, which comes from one fixed table. A platform outside that table keeps its
 * own text as the label and gets the generic icon.
 */
#include "app/features/account/device_labels.h"

#include "app/widgets/forms/form_icons.h"

namespace zarn {

namespace {

struct PlatformLook {
    const char *platform;
    const char *label;
    char16_t icon;
};

// Product and device names: not translated.
constexpr PlatformLook kLooks[] = {
    {"windows", "Windows PC", icon::laptopWindows}, {"macos", "Mac", icon::laptopMac},
    {"linux", "Linux PC", icon::laptopWindows},     {"android", "Phone", icon::smartphone},
    {"ios", "iPhone", icon::smartphone},
};

const PlatformLook *lookOf(const QString &platform)
{
    // The match is exact, case included: "windows" finds its entry, "Windows" finds none and
    // leaves the fallback to the caller.
    for (const PlatformLook &look : kLooks) {
        if (platform == QLatin1String(look.platform))
            return &look;
    }
    return nullptr;
}

} // namespace

QString platformLabel(const QString &platform)
{
    const PlatformLook *look = lookOf(platform);
    return look ? QString::fromLatin1(look->label) : platform;
}

char16_t platformIcon(const QString &platform)
{
    const PlatformLook *look = lookOf(platform);
    return look ? look->icon : icon::devices;
}

QString formatDeviceDate(const QDateTime &date)
{
    // An invalid date is not caught here: its year, month and day read as 0, which gives
    // "0-00-00".
    const QDate day = date.date();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

QString deviceTitle(const DeviceRecord &device)
{
    const QString name = device.name.trimmed();
    // The comparison is with the whole trimmed name, so "localhost-2" still counts as a real name.
    if (name.isEmpty() || name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return platformLabel(device.platform);
    return name;
}

QString deviceSubtitle(const DeviceRecord &device)
{
    QString subtitle = platformLabel(device.platform);
    if (device.lastSeen)
        subtitle += QStringLiteral(" · ") + formatDeviceDate(*device.lastSeen);
    return subtitle;
}

} // namespace zarn
