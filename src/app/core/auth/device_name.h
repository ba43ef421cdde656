#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace zarn {

// The name this installation pairs under, from a host name: the host name trimmed and cut to 40
// characters; `fallback` when it is empty or "localhost" (in any case).
QString deviceNameFromHostName(const QString &hostName, const QString &fallback);

// The name when no host name serves: "Windows PC" or "Linux PC", for the platform value sent at
// pairing ("windows" or "linux").
QString fallbackDeviceName(const QString &devicePlatform);

// This machine's device name (the host name rule above with this platform's fallback).
QString resolveDeviceNameNow(const QString &devicePlatform);
QCoro::Task<QString> resolveDeviceName(QString devicePlatform);

} // namespace zarn
