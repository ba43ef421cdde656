#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace zarn {

// A protected value that could not be written or removed.
class ProtectedStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Per-user storage for secrets (the bearer token, the cached catalogue with its relay
// credentials): never the plain preference file. Keys are dotted names such as "auth.token".
// Values are text of any size the catalogue needs.
class ProtectedStore {
public:
    virtual ~ProtectedStore() = default;

    // The value, or nothing when there is none or it cannot be read back (a damaged value behaves
    // like a missing one). Never throws.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Completes once the value is stored; ProtectedStoreError otherwise.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Completes once no stored value is left (also when there was none); ProtectedStoreError otherwise.
    virtual QCoro::Task<> remove(QString key) = 0;
};

// This system's store: DPAPI-sealed files on Windows; on Linux the Secret Service, or a private
// file when no keyring answers.
std::unique_ptr<ProtectedStore> openProtectedStore();

// <per-user config folder>/ZarnVPN/protected: the files of the store on both systems.
QString defaultProtectedFolder();

} // namespace zarn
