// Feeds arbitrary bytes to what the application reads back from its own files at start, as a damaged
// disk or another program could have left them. The first byte picks the file the rest is: an even one
// the preference file (read into the settings and the cached latencies), an odd one the protected
// store's file of the cached catalogue.
#include "app/core/prefs/cache_keys.h"
#include "app/core/prefs/file_protected_store.h"
#include "app/core/prefs/preference_store.h"
#include "app/core/prefs/secret_migration.h"
#include "app/core/settings/settings_controller.h"
#include "app/core/state/config_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

struct Files {
    QTemporaryDir dir;
    QString preferences() const { return dir.filePath(QStringLiteral("preferences.ini")); }
    QString protectedFolder() const { return dir.filePath(QStringLiteral("protected")); }
};

Files *files = nullptr;

void put(const QString &path, const std::uint8_t *data, std::size_t size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        __builtin_trap();
    file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    // Most inputs are damaged preference files, and the store says so once for each.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    static Files made;
    if (!made.dir.isValid() || !QDir().mkpath(made.protectedFolder()))
        __builtin_trap();
    files = &made;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    QFile::remove(files->preferences());
    if (data[0] % 2 == 0) {
        put(files->preferences(), data + 1, size - 1);
        zarn::PreferenceStore preferences(files->preferences());
        const zarn::SettingsController settings(preferences);
        for (const auto &[id, ms] : zarn::readCachedPings(preferences))
            if (ms < zarn::kMinMeasuredPingMs)
                __builtin_trap();
        // A damaged file was set aside beside the real one: not kept across inputs.
        for (const QString &aside :
             QDir(files->dir.path()).entryList({QStringLiteral("preferences.ini.damaged-*")}))
            QFile::remove(files->dir.filePath(aside));
        return 0;
    }
    put(files->protectedFolder() + QLatin1Char('/') + QLatin1String(zarn::kConfigEnvelopeKey), data + 1, size - 1);
    zarn::PreferenceStore preferences(files->preferences());
    zarn::FileProtectedStore secrets(files->protectedFolder(), zarn::Sealer::plain());
    (void)QCoro::waitFor(zarn::readCachedConfig(preferences, secrets));
    return 0;
}
