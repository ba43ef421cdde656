/*
 * Keeps each protected value in a file of its own, passing it through a Sealer on the way to and
 * from disk. The task methods only wrap the Now methods, which do the work at once. filePath
 * checks the key before any of them touches the disk. Reading reports trouble as no value, whereas
 * writing and removing throw.
 */
#include "app/core/prefs/file_protected_store.h"

#include "platform/platform.h"
#include "platform/protected_store.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace zarn {

namespace {

// Goes through UTF-16 so that folder names outside ASCII survive on Windows, where a narrow string
// would be read in the local code page.
std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

std::optional<QByteArray> toBytes(std::optional<std::string> bytes)
{
    if (!bytes)
        return std::nullopt;
    return QByteArray::fromStdString(*bytes);
}

} // namespace

Sealer Sealer::plain()
{
    const auto same = [](const QByteArray &bytes) -> std::optional<QByteArray> {
        return bytes;
    };
    return Sealer{same, same};
}

// Data sealed here opens only through the matching call, so a folder written with one sealer
// cannot be expected to read with the other.
Sealer Sealer::currentUser()
{
    return Sealer{
        [](const QByteArray &bytes) {
            return toBytes(platform::protectData(std::string_view(bytes.constData(), bytes.size())));
        },
        [](const QByteArray &bytes) {
            return toBytes(platform::unprotectData(std::string_view(bytes.constData(), bytes.size())));
        }};
}

FileProtectedStore::FileProtectedStore(QString folder, Sealer sealer)
    : m_folder(std::move(folder)), m_sealer(std::move(sealer))
{}

// The key becomes the file name unchanged, so the allowed set leaves out both slashes and the
// colon. "vpn.ping.map" passes; "../x" and an empty key throw.
QString FileProtectedStore::filePath(const QString &key) const
{
    const auto allowed = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'.' || c == u'_' || c == u'-';
    };
    // A leading dot would allow "." and "..", and hide the file.
    if (key.isEmpty() || key.front() == u'.' || !std::all_of(key.begin(), key.end(), allowed))
        throw std::invalid_argument("not a protected store key");
    return m_folder + QLatin1Char('/') + key;
}

std::optional<QString> FileProtectedStore::readNow(const QString &key) const
{
    QFile file(filePath(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray sealed = file.readAll();
    // A read that broke off may have returned part of the file, which must not reach the sealer as
    // if it were whole.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    const std::optional<QByteArray> bytes = m_sealer.open(sealed);
    // Values go in as UTF-8 text without NUL: anything else is damage (a zeroed or cut-off file,
    // another program's bytes) and must not come back as mangled text.
    if (!bytes || !QUtf8StringView(*bytes).isValidUtf8() || bytes->contains('\0'))
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

// The value is checked and sealed before the disk is touched, so a refusal at that stage leaves
// the old file as it was.
void FileProtectedStore::writeNow(const QString &key, const QString &value)
{
    const QString target = filePath(key);
    if (value.contains(QChar(0)))
        throw ProtectedStoreError("a protected value cannot hold a NUL character");
    const std::optional<QByteArray> sealed = m_sealer.seal(value.toUtf8());
    if (!sealed)
        throw ProtectedStoreError("the value could not be sealed");
    platform::createPrivateDirectory(fsPath(m_folder));
    // The staging file lies in the same folder so that the rename stays within one file system,
    // where it can replace the target in one step.
    const QString staging = target + QStringLiteral(".new");
    if (!platform::writePrivateFile(
            fsPath(staging), std::string_view(sealed->constData(), static_cast<size_t>(sealed->size())))) {
        // Clears away what a failed write may have left; the old value is still in place under the
        // target name.
        QFile::remove(staging);
        throw ProtectedStoreError("the protected value could not be written");
    }
    std::error_code error;
    std::filesystem::rename(fsPath(staging), fsPath(target), error);
    if (error) {
        QFile::remove(staging);
        throw ProtectedStoreError("the protected value could not be written");
    }
}

// Removing a key that has no file succeeds, so callers may repeat it.
void FileProtectedStore::removeNow(const QString &key)
{
    const QString target = filePath(key);
    if (QFile::exists(target) && !QFile::remove(target))
        throw ProtectedStoreError("the protected value could not be removed");
}

// Files are small and local: the work happens at the call, and the task is complete when it returns.
QCoro::Task<std::optional<QString>> FileProtectedStore::read(QString key)
{
    // An exception thrown inside these coroutines, such as for a refused key, is held in the task
    // and reaches the caller when it awaits; the Now methods throw directly.
    co_return readNow(key);
}

QCoro::Task<> FileProtectedStore::write(QString key, QString value)
{
    writeNow(key, value);
    co_return;
}

QCoro::Task<> FileProtectedStore::remove(QString key)
{
    removeNow(key);
    co_return;
}

} // namespace zarn
