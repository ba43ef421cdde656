// Hands a web address to the user's browser.
#pragma once

#include <QUrl>
#include <qcoro/qcorotask.h>

namespace zarn {

// Whether openHttps would pass the address on: a valid https address with a host.
bool isOpenableHttps(const QUrl &url);

// Opens the address with the operating system's URL handler (QDesktopServices: the address travels
// as one value, never through a shell). Anything but https is dropped, so an address that came from
// outside (the update answer) can never start a program or open a local file. Reports nothing.
QCoro::Task<> openHttps(QUrl url);

// As openHttps, for a network's sign-in page, which is often plain http: http and https pass, nothing
// else does.
QCoro::Task<> openWebPage(QUrl url);

} // namespace zarn
