#pragma once

#include <QString>

namespace zarn {

// The plain-HTTP connectivity check that delay tests fetch through the relay: the build's check host,
// or the one in the environment variable ZARN_CHECK_HOST (tests and the demo point it at loopback).
QString defaultCheckUrl();

} // namespace zarn
