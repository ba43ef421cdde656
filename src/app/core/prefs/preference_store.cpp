#include "app/core/prefs/preference_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// QSettings reads nearly anything as INI: a file cut off mid-line or overwritten with binary data
// loads as odd keys, and the first write would then save them over what was left. So the file is
// checked for the shape every saved file has: UTF-8 text without control characters, ending in a
// line break, each line a section, a comment, a blank or a "key=value". An empty file is whole.
bool looksWhole(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return true;
    if (!bytes.endsWith('\n') || !QUtf8StringView(bytes).isValidUtf8())
        return false;
    for (const QByteArray &rawLine : bytes.split('\n')) {
        for (const char c : rawLine) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r')
                return false;
        }
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.contains('='))
            continue;
        if (!(line.startsWith('[') && line.endsWith(']')))
            return false;
    }
    return true;
}

// Whether the file at `path` can be read and has the shape of a saved file. A missing file is fine.
bool readableAndWhole(const QString &path)
{
    if (!QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    return file.error() == QFileDevice::NoError && looksWhole(bytes);
}

} // namespace

PreferenceStore::PreferenceStore(const QString &filePath)
    : m_filePath(filePath), m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    if (m_settings->status() == QSettings::NoError && readableAndWhole(filePath))
        load();
    else
        setDamagedFileAside();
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

// A file that cannot be read or parsed would otherwise be overwritten, with whatever part of it
// parsed, by the first write. It is moved aside instead (the user or support may want it back) and
// the store starts empty, so every reader falls back to its default.
void PreferenceStore::setDamagedFileAside()
{
    m_settings.reset();
    const QString aside = m_filePath + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    const bool moved = QFileInfo::exists(m_filePath) && QDir().rename(m_filePath, aside);
    if (moved)
        qWarning().noquote() << "The preference file" << m_filePath << "could not be read; it was moved to"
                             << aside << "and the defaults apply";
    else
        qWarning().noquote() << "The preference file" << m_filePath
                             << "could not be read and could not be moved aside; the defaults apply";
    m_settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    // Left in place, the file must not come back through the next write: that write starts afresh
    // and saves only what is held in memory, as after a failed write.
    m_lastWriteFailed = !moved;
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
