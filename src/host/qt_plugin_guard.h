// The program loads Qt's plug-ins (DLLs) with its own rights, which on Windows are an
// administrator's: where they come from must not be the caller's choice.
#pragma once

namespace zarn::host {

// Before the QApplication exists: removes Qt's plug-in folder options (-platformpluginpath DIR,
// -plugin NAME, also with two dashes) from the arguments, shortening argc, and the QT_PLUGIN_PATH
// and QT_QPA_PLATFORM_PLUGIN_PATH variables from the environment; then, where the platform says so
// (Windows), makes the program's own folder the only place plug-ins are looked for.
void TakePluginsOnlyFromOurOwn(int &argc, char **argv);

} // namespace zarn::host
