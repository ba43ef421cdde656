#include "app/core/prefs/preference_store.h"

#include <QSettings>
#include <QStandardPaths>

#include <array>

namespace zarn {

namespace {

// INI keeps no types, so each value sits in the section of its kind: a boolean "true" and the
// string "true" stay different values across restarts.
constexpr const char *kStringSection = "string";
constexpr const char *kBoolSection = "bool";
constexpr const char *kIntSection = "int";
constexpr const char *kListSection = "list";
constexpr std::array<const char *, 4> kSections{kStringSection, kBoolSection, kIntSection, kListSection};

QString sectionKey(const char *section, const QString &key)
{
    return QLatin1String(section) + QLatin1Char('/') + key;
}

std::optional<bool> parseBool(const QString &text)
{
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

} // namespace

PreferenceStore::PreferenceStore(const QString &filePath)
    : m_filePath(filePath), m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    load();
}

PreferenceStore::~PreferenceStore() = default;

QString PreferenceStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/ZarnVPN/preferences.ini");
}

QString PreferenceStore::filePath() const
{
    return m_filePath;
}

void PreferenceStore::load()
{
    // Sections are read in a fixed order; a key found in two (a hand-edited file) keeps the first.
    for (const char *section : kSections) {
        m_settings->beginGroup(QLatin1String(section));
        const QStringList keys = m_settings->childKeys();
        for (const QString &key : keys) {
            if (m_values.contains(key))
                continue;
            const QVariant raw = m_settings->value(key);
            if (section == kStringSection) {
                m_values.emplace(key, raw.toString());
            } else if (section == kBoolSection) {
                if (const auto value = parseBool(raw.toString()))
                    m_values.emplace(key, *value);
            } else if (section == kIntSection) {
                bool ok = false;
                const int value = raw.toString().toInt(&ok);
                if (ok)
                    m_values.emplace(key, value);
            } else {
                // A one-item list reads back as a string, an empty one as an invalid value: both
                // convert to the right list.
                m_values.emplace(key, raw.toStringList());
            }
        }
        m_settings->endGroup();
    }
}

bool PreferenceStore::contains(const QString &key) const
{
    return m_values.contains(key);
}

QStringList PreferenceStore::keys() const
{
    QStringList result;
    for (const auto &entry : m_values)
        result.append(entry.first);
    return result;
}

std::optional<QString> PreferenceStore::getString(const QString &key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end() || !std::holds_alternative<QString>(found->second))
        return std::nullopt;
    return std::get<QString>(found->second);
}

std::optional<bool> PreferenceStore::getBool(const QString &key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end() || !std::holds_alternative<bool>(found->second))
        return std::nullopt;
    return std::get<bool>(found->second);
}

std::optional<int> PreferenceStore::getInt(const QString &key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end() || !std::holds_alternative<int>(found->second))
        return std::nullopt;
    return std::get<int>(found->second);
}

std::optional<QStringList> PreferenceStore::getStringList(const QString &key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end() || !std::holds_alternative<QStringList>(found->second))
        return std::nullopt;
    return std::get<QStringList>(found->second);
}

// Writes are synchronous underneath (QSettings and one small file), so every task has completed by
// the time the call returns: two quick writes of one key land in call order.
void PreferenceStore::put(const QString &key, std::optional<Value> value)
{
    if (value)
        m_values.insert_or_assign(key, *value);
    else
        m_values.erase(key);

    if (m_lastWriteFailed) {
        // QSettings keeps reporting an error once it had one, and a fresh object opened while the
        // disk was unusable starts with one. So after a failure the next write opens the file anew
        // and writes out everything held in memory.
        m_settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
        m_settings->clear();
        for (const auto &[name, held] : m_values)
            writeEntry(name, held);
    } else {
        for (const char *section : kSections)
            m_settings->remove(sectionKey(section, key));
        if (value)
            writeEntry(key, *value);
    }
    m_settings->sync();
    m_lastWriteFailed = m_settings->status() != QSettings::NoError;
    if (m_lastWriteFailed)
        throw PreferenceWriteError("the preferences could not be saved to " + m_filePath.toStdString());
}

void PreferenceStore::writeEntry(const QString &key, const Value &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        m_settings->setValue(sectionKey(kStringSection, key), *text);
    else if (const auto *flag = std::get_if<bool>(&value))
        m_settings->setValue(sectionKey(kBoolSection, key), *flag);
    else if (const auto *number = std::get_if<int>(&value))
        m_settings->setValue(sectionKey(kIntSection, key), *number);
    else
        m_settings->setValue(sectionKey(kListSection, key), std::get<QStringList>(value));
}

QCoro::Task<> PreferenceStore::setString(QString key, QString value)
{
    put(key, Value(std::move(value)));
    co_return;
}

QCoro::Task<> PreferenceStore::setBool(QString key, bool value)
{
    put(key, Value(value));
    co_return;
}

QCoro::Task<> PreferenceStore::setInt(QString key, int value)
{
    put(key, Value(value));
    co_return;
}

QCoro::Task<> PreferenceStore::setStringList(QString key, QStringList value)
{
    put(key, Value(std::move(value)));
    co_return;
}

QCoro::Task<> PreferenceStore::remove(QString key)
{
    put(key, std::nullopt);
    co_return;
}

} // namespace zarn
