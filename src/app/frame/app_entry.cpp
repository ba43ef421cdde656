/*
 * Starts the application on the host's runtime with this build's options.
 */
#include "app/frame/app_entry.h"

#include "app/frame/zarn_app.h"

namespace zarn::app {

void zarnAppMain(AppRuntime &runtime)
{
    startZarnApp(runtime, AppOptions::fromBuild());
}

} // namespace zarn::app
