/*
 * Collects the real sources of the state graph and takes ownership of the stores it runs on. The
 * protected store is given as a callback, so making the options does not open it.
 */
#include "app/frame/app_graph.h"

#include "app/core/api/api_base_url.h"
#include "app/core/prefs/preference_store.h"
#include "app/core/prefs/protected_store.h"

#include <QCoreApplication>
#include <QDir>

namespace zarn {

AppOptions AppOptions::fromBuild()
{
    AppOptions options;
    options.preferencesFile = PreferenceStore::defaultFilePath();
    options.openSecrets = [] {
        return openProtectedStore();
    };
    options.context.apiBaseUrl = defaultApiBaseUrl();
    options.fontsFolder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("fonts"));
    return options;
}

// Both stores are dereferenced for the context, so neither pointer may be null.
AppGraph::AppGraph(std::unique_ptr<PreferenceStore> preferences, std::unique_ptr<ProtectedStore> secrets,
                   channel::BinaryMessenger &messenger, AppContext::Settings settings)
    : m_preferences(std::move(preferences)), m_secrets(std::move(secrets)),
      m_context(std::make_unique<AppContext>(*m_preferences, *m_secrets, messenger, std::move(settings)))
{}

// Defined here because unique_ptr needs the complete store types to delete them.
AppGraph::~AppGraph() = default;

} // namespace zarn
