#pragma once

#include "app/core/prefs/file_protected_store.h"

#include <chrono>
#include <memory>

namespace zarn {

// Linux: secrets in the Secret Service (through QtKeychain), and in private files (mode 0600, in a
// 0700 folder) when no keyring answers. Whether the keyring answers is found out by the first
// operation that needs it and kept for the rest of the run, so a missing keyring costs one try.
// Nothing is ever logged about the choice or the values.
class KeyringProtectedStore : public ProtectedStore {
public:
    enum class Backend {
        keyringWithFallback, // the real thing
        fileOnly,            // never touches D-Bus: tests, and systems known to have no keyring
    };

    // Longest wait for the keyring to answer one operation; after it the files take over.
    static constexpr std::chrono::milliseconds kKeyringTimeout{10000};

    KeyringProtectedStore(Backend backend, QString fallbackFolder,
                          QString service = QStringLiteral("ZarnVPN"),
                          std::chrono::milliseconds keyringTimeout = kKeyringTimeout);
    // An operation still waiting on the keyring then ends without touching the store: a read with
    // nothing, a write or removal with ProtectedStoreError.
    ~KeyringProtectedStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // False once the keyring failed to answer (or always, for fileOnly).
    bool usesKeyring() const { return m_keyringUsable; }
    const FileProtectedStore &fallback() const { return m_files; }

private:
    enum class Outcome { done, missing, denied, unavailable };
    struct Answer {
        Outcome outcome = Outcome::unavailable;
        QString value;
    };
    enum class Operation { read, write, remove };

    QCoro::Task<Answer> runKeyringJob(Operation operation, QString key, QString value = {});

    FileProtectedStore m_files;
    QString m_service;
    std::chrono::milliseconds m_keyringTimeout;
    bool m_keyringUsable;
    // Shared with the operations under way, which outlive the store when it goes first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarn
