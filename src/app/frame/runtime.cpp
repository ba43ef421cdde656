#include "app/frame/runtime.h"

namespace zarn::app {

// Out of line so that the interfaces' type information lives in this library only.
WindowFacility::~WindowFacility() = default;
TrayFacility::~TrayFacility() = default;
ScreenFacility::~ScreenFacility() = default;

} // namespace zarn::app
