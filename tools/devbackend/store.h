#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What the local backend keeps across restarts: accounts, paired devices and open sessions.
// Codes, tickets and rate counters live only in memory: a restart simply invalidates them.
namespace zarn::devbackend {

struct PasswordHash {
    std::string salt; // hex, random per user
    std::string hash; // hex, PBKDF2-HMAC-SHA256
    int iterations = 0;
};

struct User {
    std::string id;     // internal key
    std::string anonId; // the account ID shown to the user, "ZARN-XXXX-XXXX-XXXX-XXXX"
    std::string email;  // lower case
    std::string username;
    PasswordHash password;
    int failedLogins = 0; // consecutive wrong passwords
    std::int64_t lockedUntilMs = 0;
    std::int64_t createdMs = 0;
};

struct Device {
    std::string id;
    std::string userId;
    std::string key; // the installation's device key; one record per account and key
    std::string platform;
    std::string name;
    std::int64_t lastSeenMs = 0;
};

// Only a hash of each bearer token is kept, so a copied state file opens no session.
struct Session {
    std::string tokenSha256;
    std::string userId;
    std::int64_t createdMs = 0;
};

struct State {
    std::vector<User> users;
    std::vector<Device> devices;
    std::vector<Session> sessions;
};

// The state file: JSON, replaced atomically (temporary file + rename) and readable by its owner only.
class StateFile {
public:
    explicit StateFile(std::filesystem::path path) : m_path(std::move(path)) {}

    const std::filesystem::path &path() const { return m_path; }

    // A missing file is an empty state. A file that cannot be read or parsed throws
    // std::runtime_error: starting over would silently drop every account in it.
    State load() const;
    // Throws std::runtime_error when the file could not be replaced; the old file then stays intact.
    void save(const State &state) const;

private:
    std::filesystem::path m_path;
};

} // namespace zarn::devbackend
