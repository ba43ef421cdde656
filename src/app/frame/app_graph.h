// The state graph and its stores, built once by the entry point and owned by the root view: the
// preference store, the protected store and the application context over them.
#pragma once

#include "app/core/state/app_context.h"

#include <QString>

#include <functional>
#include <memory>

namespace zarn {

class PreferenceStore;
class ProtectedStore;

// Where the graph's parts come from. fromBuild() gives the real ones (the user's files, this system's
// protected store, the build's backend and the core beside the program); tests change what they need.
struct AppOptions {
    QString preferencesFile;
    std::function<std::unique_ptr<ProtectedStore>()> openSecrets;
    AppContext::Settings context;
    // The folder of bundled fonts; empty: "fonts" beside the program.
    QString fontsFolder;

    static AppOptions fromBuild();
};

class AppGraph {
public:
    // Takes the preference store the entry point has already read from.
    AppGraph(std::unique_ptr<PreferenceStore> preferences, std::unique_ptr<ProtectedStore> secrets,
             channel::BinaryMessenger &messenger, AppContext::Settings settings);
    ~AppGraph();
    AppGraph(const AppGraph &) = delete;
    AppGraph &operator=(const AppGraph &) = delete;

    AppContext &context() { return *m_context; }

private:
    std::unique_ptr<PreferenceStore> m_preferences;
    std::unique_ptr<ProtectedStore> m_secrets;
    std::unique_ptr<AppContext> m_context; // last in, first out: it uses both stores
};

} // namespace zarn
