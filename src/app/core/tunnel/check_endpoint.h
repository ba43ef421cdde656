#pragma once

#include <QString>

namespace zarn {

// The connectivity check that delay tests fetch through the relay, https://HOST/generate_204: the
// build's check host, or the one in the environment variable ZARN_CHECK_HOST (tests and the demo point
// it at loopback). HTTPS because the core measures nothing else: it replaces a plain-http:// address by
// its own default, so a plain check would name one host and measure another.
QString defaultCheckUrl();

// The check's host (and port, when it has one): the build's, or ZARN_CHECK_HOST's.
QString checkHost();

} // namespace zarn
