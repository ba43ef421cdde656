// How a paired device is named and drawn: fixed labels by platform (the same in every language).
#pragma once

#include "app/core/auth/device_record.h"

#include <QDateTime>
#include <QString>

namespace zarn {

// "Windows PC", "Mac", "Linux PC", "Phone", "iPhone", or the platform text itself.
QString platformLabel(const QString &platform);
// A "Material Icons" code point: a laptop, a phone, or the generic devices glyph.
char16_t platformIcon(const QString &platform);
// Year (not padded), two-digit month and day, in the time zone the date carries: "2026-03-07".
QString formatDeviceDate(const QDateTime &date);

// The row's title: the device's name, trimmed, unless that is empty or "localhost" (any case); then
// the platform label.
QString deviceTitle(const DeviceRecord &device);
// The platform label, then " · " and the date it was last seen when that is known.
QString deviceSubtitle(const DeviceRecord &device);

} // namespace zarn
