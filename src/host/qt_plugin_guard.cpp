#include "host/qt_plugin_guard.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <string_view>

namespace zarn::host {
namespace {

// Qt reads these options with one dash or two, and each takes the next argument as its value.
bool namesPluginFolderOrPlugin(std::string_view argument)
{
    if (argument.starts_with("--"))
        argument.remove_prefix(1);
    return argument == "-platformpluginpath" || argument == "-plugin";
}

} // namespace

void TakePluginsOnlyFromOurOwn(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (namesPluginFolderOrPlugin(argv[i])) {
            ++i; // and its value
            continue;
        }
        argv[kept++] = argv[i];
    }
    for (int i = kept; i < argc; ++i)
        argv[i] = nullptr;
    argc = kept;

    qunsetenv("QT_PLUGIN_PATH");
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (const auto folder = platform::ownPluginFolder())
        QCoreApplication::setLibraryPaths(folder->empty() ? QStringList()
                                                          : QStringList{QString::fromStdWString(folder->wstring())});
}

} // namespace zarn::host
