// Accounts of the local backend: finding users, sessions and their answers, sign-out, the demo account.
#include "accounts.h"

#include "account_fields.h"
#include "crypto.h"

#include <algorithm>
#include <iostream>

namespace zarn::devbackend {

using namespace fields;

Accounts::Accounts(AccountRules rules, StateFile &file, State state)
    : m_rules(std::move(rules)), m_file(file), m_state(std::move(state))
{
    // Without a clock in the rules, system time in milliseconds since the epoch is used. Every
    // time in this class is read through now(), so a supplied clock moves lifetimes and locks
    // together.
    if (!m_rules.nowMs) {
        m_rules.nowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
}

std::optional<std::string> Accounts::normalizeEmail(const std::string &text)
{
    const std::string email = lower(trim(text));
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos ||
        email.size() > 254)
        return std::nullopt;
    if (std::any_of(email.begin(), email.end(), [](unsigned char c) { return std::isspace(c) || c < 0x20; }))
        return std::nullopt;
    const std::string domain = email.substr(at + 1);
    const auto dot = domain.rfind('.');
    // The domain needs a dot with something on both sides of the last one: "a@b", "a@.com" and
    // "a@b." are all refused.
    if (dot == std::string::npos || dot == 0 || dot + 1 == domain.size())
        return std::nullopt;
    return email;
}

// Reduces an ID to its 16 bare characters, so that typed and stored forms can be compared. Dashes,
// blanks and letter case do not matter.
std::optional<std::string> Accounts::normalizeAnonId(const std::string &text)
{
    std::string raw;
    for (unsigned char c : text) {
        if (c == '-' || std::isspace(c))
            continue;
        raw.push_back(static_cast<char>(std::toupper(c)));
    }
    // The prefix goes only when the length shows that it is extra: "zarn-0123-4567-89ab-cdef" has
    // 20 characters left and loses four. A bare 16-character ID that happens to begin with ZARN is
    // kept whole.
    if (raw.size() == kAnonLength + 4 && raw.starts_with("ZARN"))
        raw.erase(0, 4);
    if (raw.size() != kAnonLength || !std::all_of(raw.begin(), raw.end(), [](char c) {
            return kAnonAlphabet.find(c) != std::string_view::npos;
        }))
        return std::nullopt;
    return raw;
}

std::int64_t Accounts::now() const
{
    return m_rules.nowMs();
}

void Accounts::persist()
{
    try {
        m_file.save(m_state);
    } catch (const std::exception &e) {
        // The detail goes to the server's error output; the client gets only a general message.
        std::cerr << "devbackend: " << e.what() << std::endl;
        throw HttpError(500, "internal", "The server could not save its state.");
    }
}

// The result points into m_state.users, so use it under m_mutex and do not keep it across a change
// to that list. The other find methods work the same way.
User *Accounts::findUserById(const std::string &id)
{
    for (User &user : m_state.users) {
        if (user.id == id)
            return &user;
    }
    return nullptr;
}

User *Accounts::findUserByEmail(const std::string &email)
{
    for (User &user : m_state.users) {
        // An exact comparison: the caller must pass an address that went through normalizeEmail.
        if (user.email == email)
            return &user;
    }
    return nullptr;
}

// An identifier with "@" is an e-mail, one shaped like an account ID is that, anything else a username.
User *Accounts::findUserByIdentifier(const std::string &identifier)
{
    if (identifier.find('@') != std::string::npos) {
        const auto email = normalizeEmail(identifier);
        return email ? findUserByEmail(*email) : nullptr;
    }
    // A username such as "abcdefgh12345678" would be taken for an ID here and never found by name,
    // which is why registerAccount refuses names of that shape.
    if (const auto anon = normalizeAnonId(identifier)) {
        for (User &user : m_state.users) {
            if (normalizeAnonId(user.anonId) == anon)
                return &user;
        }
        return nullptr;
    }
    const std::string name = lower(identifier);
    for (User &user : m_state.users) {
        if (lower(user.username) == name)
            return &user;
    }
    return nullptr;
}

// Expects m_mutex to be held. It can write the state file even for a plain read, when sessions
// expire or the device's last-seen time is due.
User &Accounts::authenticate(const Credentials &credentials, const Session **sessionOut)
{
    // One error serves a missing token, an unknown one and a session whose user is gone, so the
    // client cannot tell them apart.
    const HttpError unauthorized(401, "unauthorized", "Please sign in again.");
    if (!credentials.bearer || credentials.bearer->empty())
        throw unauthorized;
    // Sessions end by themselves after their lifetime; expired ones leave the file with the next write.
    const std::int64_t oldest =
        now() - std::chrono::duration_cast<std::chrono::milliseconds>(m_rules.sessionLifetime).count();
    // Done before the search, because erasing would invalidate the iterator found below and the
    // pointer handed out from it.
    if (std::erase_if(m_state.sessions, [oldest](const Session &s) { return s.createdMs <= oldest; }) > 0)
        persist();
    // Sessions hold only the hash of their token, so the presented token is hashed the same way to
    // find its session.
    const std::string hash = sha256Hex(*credentials.bearer);
    const auto session = std::find_if(m_state.sessions.begin(), m_state.sessions.end(),
                                      [&](const Session &s) { return s.tokenSha256 == hash; });
    if (session == m_state.sessions.end())
        throw unauthorized;
    User *user = findUserById(session->userId);
    if (!user)
        throw unauthorized;
    // Points into m_state.sessions: callers copy what they need before they change that list.
    if (sessionOut)
        *sessionOut = &*session;
    touchDevice(*user, credentials.deviceKey);
    return *user;
}

Json Accounts::meOf(const User &user) const
{
    Json devices = Json::array();
    for (const Device &device : m_state.devices) {
        if (device.userId == user.id)
            devices.push_back(deviceJson(device));
    }
    return {{"account", {{"anonId", user.anonId}, {"email", user.email}, {"username", user.username}}},
            {"devices", devices}};
}

// Expects m_mutex to be held. Its persist also saves what the caller changed just before, such as
// the new password and ended sessions in completeReset.
Json Accounts::openSession(User &user, const std::optional<std::string> &deviceKey, bool signedInStatus)
{
    // The plain token exists only in this answer; the state keeps its hash, so a lost token cannot
    // be read back.
    const std::string token = randomHex(32);
    m_state.sessions.push_back(Session{sha256Hex(token), user.id, now()});
    user.failedLogins = 0;
    for (Device &device : m_state.devices) {
        // A key that matches no device of this user is ignored; pairing is left to registerDevice.
        if (deviceKey && device.userId == user.id && device.key == *deviceKey)
            device.lastSeenMs = now();
    }
    persist();
    Json answer = Json::object();
    if (signedInStatus)
        answer["status"] = "signed_in";
    answer["token"] = token;
    answer["me"] = meOf(user);
    return answer;
}

Json Accounts::logout(const Credentials &credentials)
{
    const std::lock_guard lock(m_mutex);
    const Session *session = nullptr;
    authenticate(credentials, &session);
    // A copy, since the filter compares against it while the list that session points into is
    // being rearranged.
    const std::string hash = session->tokenSha256;
    std::erase_if(m_state.sessions, [&](const Session &s) { return s.tokenSha256 == hash; });
    persist();
    return ok();
}

Json Accounts::me(const Credentials &credentials)
{
    const std::lock_guard lock(m_mutex);
    return meOf(authenticate(credentials));
}

// Succeeds by not throwing; like any authenticated call, it also updates the device's last-seen
// time.
void Accounts::requireSession(const Credentials &credentials)
{
    const std::lock_guard lock(m_mutex);
    authenticate(credentials);
}

bool Accounts::ensureAccount(const std::string &email, const std::string &username,
                             const std::string &password)
{
    const std::lock_guard lock(m_mutex);
    return ensureAccountLocked(email, username, password);
}

// For callers that already hold m_mutex, such as registerAccount. The email must be normalized.
// False means only that the address is in use; whether the username is free is not checked here,
// so registerAccount tests that first.
bool Accounts::ensureAccountLocked(const std::string &email, const std::string &username,
                                   const std::string &password)
{
    if (findUserByEmail(email))
        return false;
    User user;
    user.id = randomHex(8);
    // Draws again until no user has the ID. The lookup recognizes the dashed form because it
    // normalizes both sides.
    do {
        user.anonId = formatAnonId(randomFrom(kAnonAlphabet, kAnonLength));
    } while (findUserByIdentifier(user.anonId));
    user.email = email;
    user.username = username;
    user.createdMs = now();
    // Set before the user joins the list, so the single write below stores a complete account.
    setPassword(user, password);
    m_state.users.push_back(std::move(user));
    persist();
    return true;
}

} // namespace zarn::devbackend
