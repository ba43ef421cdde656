#pragma once

#include <QString>

namespace zarn {

// The backend's base URL: the environment variable ZARN_API_BASE_URL when set (tests and the demo
// point the app at their own backend), else the value the build was configured with.
QString defaultApiBaseUrl();

} // namespace zarn
