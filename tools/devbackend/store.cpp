/*
 * Keeps the backend's State in one JSON file. Loading reads the whole text and fromJson rebuilds
 * the records; saving goes the other way through toJson, writes a temporary file beside the target
 * and renames it into place. The two converters must agree on key names and format number, so
 * change them together. StateFile holds nothing but the path, so a save writes the complete state
 * it is given and the last one wins.
 */
#include "store.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::devbackend {

namespace {

using Json = nlohmann::ordered_json;

// Change this when older files can no longer be read as they are: fromJson refuses any other
// number, and a file without one counts as 0.
constexpr int kFormat = 1;

// For keys that may be absent: missing or null gives the fallback, but a value of the wrong type
// still throws, so damage does not pass for a default.
template <typename T> T read(const Json &object, const char *key, T fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return fallback;
    return it->get<T>();
}

// Keys keep the order written here because Json is ordered_json. Some differ from the field names:
// lockedUntilMs is stored as lockedUntil.
Json toJson(const State &state)
{
    Json users = Json::array();
    for (const User &user : state.users) {
        users.push_back({{"id", user.id},
                         {"anonId", user.anonId},
                         {"email", user.email},
                         {"username", user.username},
                         {"password",
                          {{"salt", user.password.salt},
                           {"hash", user.password.hash},
                           {"iterations", user.password.iterations}}},
                         {"failedLogins", user.failedLogins},
                         {"lockedUntil", user.lockedUntilMs},
                         {"created", user.createdMs}});
    }
    Json devices = Json::array();
    for (const Device &device : state.devices) {
        devices.push_back({{"id", device.id},
                           {"userId", device.userId},
                           {"key", device.key},
                           {"platform", device.platform},
                           {"name", device.name},
                           {"lastSeen", device.lastSeenMs}});
    }
    Json sessions = Json::array();
    for (const Session &session : state.sessions) {
        sessions.push_back({{"tokenSha256", session.tokenSha256},
                            {"userId", session.userId},
                            {"created", session.createdMs}});
    }
    return {{"format", kFormat}, {"users", users}, {"devices", devices}, {"sessions", sessions}};
}

State fromJson(const Json &json)
{
    if (!json.is_object() || read<int>(json, "format", 0) != kFormat)
        throw std::runtime_error("not a state file of this backend");
    State state;
    // A missing list counts as empty. Within a record, at() makes ids, keys and password fields
    // required, while read() lets counters, times and labels fall back: a device without lastSeen
    // loads with 0.
    for (const Json &item : json.value("users", Json::array())) {
        User user;
        user.id = item.at("id").get<std::string>();
        user.anonId = item.at("anonId").get<std::string>();
        user.email = item.at("email").get<std::string>();
        user.username = item.at("username").get<std::string>();
        const Json &password = item.at("password");
        user.password.salt = password.at("salt").get<std::string>();
        user.password.hash = password.at("hash").get<std::string>();
        user.password.iterations = password.at("iterations").get<int>();
        user.failedLogins = read<int>(item, "failedLogins", 0);
        user.lockedUntilMs = read<std::int64_t>(item, "lockedUntil", 0);
        user.createdMs = read<std::int64_t>(item, "created", 0);
        state.users.push_back(std::move(user));
    }
    for (const Json &item : json.value("devices", Json::array())) {
        Device device;
        device.id = item.at("id").get<std::string>();
        device.userId = item.at("userId").get<std::string>();
        device.key = item.at("key").get<std::string>();
        device.platform = read<std::string>(item, "platform", "");
        device.name = read<std::string>(item, "name", "");
        device.lastSeenMs = read<std::int64_t>(item, "lastSeen", 0);
        state.devices.push_back(std::move(device));
    }
    for (const Json &item : json.value("sessions", Json::array())) {
        Session session;
        session.tokenSha256 = item.at("tokenSha256").get<std::string>();
        session.userId = item.at("userId").get<std::string>();
        session.createdMs = read<std::int64_t>(item, "created", 0);
        state.sessions.push_back(std::move(session));
    }
    return state;
}

std::runtime_error systemError(const std::string &what, const std::filesystem::path &path)
{
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// write may take only part of the data: if it accepts 4096 of 10000 bytes, the next round starts
// at offset 4096 with 5904 left. EINTR means that a signal came before anything was written, so
// the same call is repeated.
void writeAll(int fd, const std::string &data, const std::filesystem::path &path)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw systemError("cannot write", path);
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

State StateFile::load() const
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        if (!std::filesystem::exists(m_path))
            return {};
        throw systemError("cannot open state file", m_path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Syntax errors, missing keys, wrong types and a foreign format all arrive here as exceptions
    // and leave with the file's path added. An empty file is not valid JSON, so it ends here too.
    try {
        return fromJson(Json::parse(text.str()));
    } catch (const std::exception &e) {
        throw std::runtime_error("state file " + m_path.string() + " is unreadable (" + e.what() +
                                 "); move it away to start with an empty state");
    }
}

void StateFile::save(const State &state) const
{
    // The text is complete before any file is created, so a failure to serialise leaves nothing
    // behind.
    const std::string data = toJson(state).dump(2) + "\n";
    // The temporary file sits in the same directory because rename replaces a file atomically only
    // within one file system. mkstemp fills in the X characters in place, so temp then holds the
    // real name for the later calls.
    std::string temp = m_path.string() + ".XXXXXX";
    // mkstemp creates the file with mode 0600: password hashes never sit readable by others.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw systemError("cannot create a temporary file beside", m_path);
    try {
        writeAll(fd, data, temp);
        // Must come before the rename; otherwise a crash could leave the final name on a file
        // whose data never reached the disk.
        if (::fsync(fd) != 0)
            throw systemError("cannot flush", temp);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // Outside the try, because its handler would close the descriptor a second time.
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        throw systemError("cannot close", temp);
    }
    if (::rename(temp.c_str(), m_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw systemError("cannot replace", m_path);
    }
}

} // namespace zarn::devbackend
