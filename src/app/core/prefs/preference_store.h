#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

class QSettings;

namespace zarn {

// A preference write that did not reach the disk. The value stays in memory for this run.
class PreferenceWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's preferences: one flat set of dotted keys holding a string, a boolean, an integer or a
// string list, kept in an INI file in the user's own folder. Opened once by the entry point and
// shared by everything that reads or writes preferences.
//
// A file that cannot be read or parsed at start is renamed to "<file>.damaged-<UTC time>" beside
// it (one warning is logged) and the store starts empty.
//
// Reads come from memory and are typed: a key holding another type reads as absent, as does a
// value that is not of its kind. Writes return when the value is on disk; a failed write throws
// PreferenceWriteError. Secrets never go here: they belong in the ProtectedStore.
class PreferenceStore {
public:
    // Opens (or later creates) the INI file at `filePath`; tests pass a file of their own.
    explicit PreferenceStore(const QString &filePath);
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore &) = delete;
    PreferenceStore &operator=(const PreferenceStore &) = delete;

    // <per-user config folder>/ZarnVPN/preferences.ini: %LOCALAPPDATA% on Windows, ~/.config on Linux.
    static QString defaultFilePath();

    QString filePath() const;

    bool contains(const QString &key) const;
    QStringList keys() const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;
    std::optional<int> getInt(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    QCoro::Task<> setString(QString key, QString value);
    QCoro::Task<> setBool(QString key, bool value);
    QCoro::Task<> setInt(QString key, int value);
    QCoro::Task<> setStringList(QString key, QStringList value);
    QCoro::Task<> remove(QString key);

private:
    using Value = std::variant<QString, bool, int, QStringList>;

    void setDamagedFileAside();
    void load();
    void put(const QString &key, std::optional<Value> value);
    void writeEntry(const QString &key, const Value &value);

    QString m_filePath;
    std::unique_ptr<QSettings> m_settings;
    std::map<QString, Value> m_values;
    bool m_lastWriteFailed = false;
};

} // namespace zarn
