#pragma once

#include "app/core/prefs/protected_store.h"

#include <QByteArray>

#include <functional>

namespace zarn {

// Turns a value into what goes on disk and back. Nothing means it cannot.
struct Sealer {
    std::function<std::optional<QByteArray>(const QByteArray &)> seal;
    std::function<std::optional<QByteArray>(const QByteArray &)> open;

    // Stores the bytes as they are: for the private-file fallback, where the file's mode is the
    // only protection.
    static Sealer plain();
    // Windows DPAPI for the current user.
    static Sealer currentUser();
};

// One file per key in a folder only this user can enter, each written in full to a private file
// beside it and then renamed over the old one, so a crash never leaves half a value. A file whose
// content is not UTF-8 text without NUL (zeroed, cut inside a character, foreign bytes) reads as no
// value; a value holding a NUL character is refused for that reason.
class FileProtectedStore : public ProtectedStore {
public:
    FileProtectedStore(QString folder, Sealer sealer);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // The file that holds `key`. Keys are names of ours; anything that could leave the folder is
    // refused with std::invalid_argument.
    QString filePath(const QString &key) const;

    // The same operations without a task, for stores built on this one.
    std::optional<QString> readNow(const QString &key) const;
    void writeNow(const QString &key, const QString &value);
    void removeNow(const QString &key);

private:
    QString m_folder;
    Sealer m_sealer;
};

} // namespace zarn
