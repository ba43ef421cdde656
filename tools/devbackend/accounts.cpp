#include "accounts.h"

#include "crypto.h"
#include "http_error.h"

#include <algorithm>
#include <cctype>
#include <iostream>

namespace zarn::devbackend {

namespace {

// Account IDs use digits and capitals without I, L, O and U, so they read aloud and copy by hand.
constexpr std::string_view kAnonAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kAnonLength = 16;
constexpr std::size_t kMaxPasswordChars = 200;
constexpr std::size_t kMaxDeviceKey = 128;
constexpr std::size_t kMaxDeviceName = 64;
constexpr std::size_t kMaxPlatform = 32;
constexpr std::int64_t kMinute = 60 * 1000;

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::size_t codePoints(const std::string &utf8)
{
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// Cuts to at most `limit` code points without splitting one.
std::string cutCodePoints(const std::string &utf8, std::size_t limit)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            if (seen == limit)
                return utf8.substr(0, i);
            ++seen;
        }
    }
    return utf8;
}

HttpError invalidInput(const std::string &message)
{
    return HttpError(400, "invalid_input", message);
}

const Json *member(const Json &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::string requiredString(const Json &body, const char *key, const std::string &message)
{
    const Json *value = member(body, key);
    if (!value || !value->is_string() || value->get_ref<const std::string &>().empty())
        throw invalidInput(message);
    return value->get<std::string>();
}

std::optional<std::string> optionalString(const Json &body, const char *key)
{
    const Json *value = member(body, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw invalidInput(std::string("\"") + key + "\" must be text.");
    return value->get<std::string>();
}

std::optional<std::string> deviceKeyOf(const Json &body)
{
    std::optional<std::string> key = optionalString(body, "deviceKey");
    if (key && (key->empty() || key->size() > kMaxDeviceKey))
        return std::nullopt;
    return key;
}

bool isValidUsername(const std::string &name)
{
    if (name.size() < 3 || name.size() > 32)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::string formatAnonId(const std::string &raw)
{
    return "ZARN-" + raw.substr(0, 4) + "-" + raw.substr(4, 4) + "-" + raw.substr(8, 4) + "-" +
           raw.substr(12, 4);
}

HttpError lockedError(std::int64_t untilMs, std::int64_t nowMs)
{
    const std::int64_t minutes = std::max<std::int64_t>(1, (untilMs - nowMs + kMinute - 1) / kMinute);
    return HttpError(423, "locked",
                     "Too many attempts. Try again in " + std::to_string(minutes) +
                         (minutes == 1 ? " minute." : " minutes."));
}

// Drops the entries older than a minute and tells whether `limit` are still left.
bool withinMinuteLimit(std::deque<std::int64_t> &times, std::int64_t nowMs, int limit)
{
    while (!times.empty() && times.front() <= nowMs - kMinute)
        times.pop_front();
    return static_cast<int>(times.size()) < limit;
}

Json deviceJson(const Device &device)
{
    return {{"id", device.id},
            {"platform", device.platform},
            {"name", device.name},
            {"lastSeen", device.lastSeenMs}};
}

Json ok()
{
    return {{"ok", true}};
}

} // namespace

Accounts::Accounts(AccountRules rules, StateFile &file, State state)
    : m_rules(std::move(rules)), m_file(file), m_state(std::move(state))
{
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
    if (dot == std::string::npos || dot == 0 || dot + 1 == domain.size())
        return std::nullopt;
    return email;
}

std::optional<std::string> Accounts::normalizeAnonId(const std::string &text)
{
    std::string raw;
    for (unsigned char c : text) {
        if (c == '-' || std::isspace(c))
            continue;
        raw.push_back(static_cast<char>(std::toupper(c)));
    }
    if (raw.size() == kAnonLength + 4 && raw.starts_with("ZARN"))
        raw.erase(0, 4);
    if (raw.size() != kAnonLength || !std::all_of(raw.begin(), raw.end(), [](char c) {
            return kAnonAlphabet.find(c) != std::string_view::npos;
        }))
        return std::nullopt;
    return raw;
}

bool Accounts::isStrongPassword(const std::string &password)
{
    const std::size_t length = codePoints(password);
    return length >= 8 && length <= kMaxPasswordChars;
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
        std::cerr << "devbackend: " << e.what() << std::endl;
        throw HttpError(500, "internal", "The server could not save its state.");
    }
}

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

User &Accounts::authenticate(const Credentials &credentials, const Session **sessionOut)
{
    const HttpError unauthorized(401, "unauthorized", "Please sign in again.");
    if (!credentials.bearer || credentials.bearer->empty())
        throw unauthorized;
    // Sessions end by themselves after their lifetime; expired ones leave the file with the next write.
    const std::int64_t oldest =
        now() - std::chrono::duration_cast<std::chrono::milliseconds>(m_rules.sessionLifetime).count();
    if (std::erase_if(m_state.sessions, [oldest](const Session &s) { return s.createdMs <= oldest; }) > 0)
        persist();
    const std::string hash = sha256Hex(*credentials.bearer);
    const auto session = std::find_if(m_state.sessions.begin(), m_state.sessions.end(),
                                      [&](const Session &s) { return s.tokenSha256 == hash; });
    if (session == m_state.sessions.end())
        throw unauthorized;
    User *user = findUserById(session->userId);
    if (!user)
        throw unauthorized;
    if (sessionOut)
        *sessionOut = &*session;
    touchDevice(*user, credentials.deviceKey);
    return *user;
}

void Accounts::touchDevice(const User &user, const std::optional<std::string> &deviceKey)
{
    if (!deviceKey)
        return;
    for (Device &device : m_state.devices) {
        if (device.userId == user.id && device.key == *deviceKey) {
            const std::int64_t t = now();
            const bool worthSaving = t - device.lastSeenMs >= kMinute;
            device.lastSeenMs = t;
            // Within a minute the file keeps the older time: one write per request would be waste.
            if (worthSaving)
                persist();
            return;
        }
    }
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

Json Accounts::openSession(User &user, const std::optional<std::string> &deviceKey, bool signedInStatus)
{
    const std::string token = randomHex(32);
    m_state.sessions.push_back(Session{sha256Hex(token), user.id, now()});
    user.failedLogins = 0;
    for (Device &device : m_state.devices) {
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

void Accounts::checkPassword(User &user, const std::string &password, const char *wrongCode, int wrongStatus,
                             const char *wrongMessage)
{
    const std::string hash = pbkdf2Hex(password, user.password.salt, user.password.iterations);
    if (constantTimeEqual(hash, user.password.hash)) {
        user.failedLogins = 0;
        return;
    }
    ++user.failedLogins;
    if (user.failedLogins >= m_rules.loginAttempts) {
        user.failedLogins = 0;
        user.lockedUntilMs =
            now() + std::chrono::duration_cast<std::chrono::milliseconds>(m_rules.lockTime).count();
        persist();
        throw lockedError(user.lockedUntilMs, now());
    }
    persist();
    throw HttpError(wrongStatus, wrongCode, wrongMessage);
}

void Accounts::setPassword(User &user, const std::string &password)
{
    user.password.salt = randomHex(16);
    user.password.iterations = m_rules.pbkdf2Iterations;
    user.password.hash = pbkdf2Hex(password, user.password.salt, user.password.iterations);
    user.failedLogins = 0;
    user.lockedUntilMs = 0;
}

std::string Accounts::issueTicket(CodePurpose purpose, const std::string &email)
{
    std::erase_if(m_tickets, [t = now()](const auto &entry) { return entry.second.expiresMs <= t; });
    const std::string ticket = randomHex(24);
    const std::int64_t lifetime =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_rules.ticketLifetime).count();
    m_tickets[sha256Hex(ticket)] = Ticket{purpose, email, now() + lifetime};
    return ticket;
}

Accounts::Ticket Accounts::takeTicket(const std::string &ticket, CodePurpose purpose)
{
    const auto it = m_tickets.find(sha256Hex(ticket));
    if (it == m_tickets.end() || it->second.purpose != purpose || it->second.expiresMs <= now())
        throw HttpError(400, "bad_ticket", "This step has expired. Please start again.");
    Ticket taken = it->second;
    m_tickets.erase(it);
    return taken;
}

// Every address ever seen would otherwise stay in memory for good. An e-mail's entry goes once it
// limits nothing any more: no live code, no lock, and quiet (no request, no wrong code) for as long
// as a lock lasts, so a count of wrong codes is not cut short by a pause of a minute. An expired
// code is kept as long, so that it is still answered as expired rather than as wrong.
void Accounts::forgetIdleLimits(std::int64_t nowMs)
{
    const std::int64_t quietSince =
        nowMs - std::chrono::duration_cast<std::chrono::milliseconds>(m_rules.lockTime).count();
    std::erase_if(m_codes, [quietSince](const auto &entry) { return entry.second.expiresMs <= quietSince; });
    const auto live = [&](const std::string &email, CodePurpose purpose) {
        const auto code = m_codes.find({email, purpose});
        return code != m_codes.end() && code->second.expiresMs > nowMs;
    };
    std::erase_if(m_codeGuards, [&](const auto &entry) {
        const CodeGuard &guard = entry.second;
        const bool codePending = live(entry.first, CodePurpose::signIn) || live(entry.first, CodePurpose::reset);
        return !codePending && guard.lockedUntilMs <= nowMs && guard.lastActivityMs <= quietSince;
    });
    std::erase_if(m_unknownIds, [nowMs](const auto &entry) {
        return entry.second.empty() || entry.second.back() <= nowMs - kMinute;
    });
}

std::size_t Accounts::trackedEmails()
{
    const std::lock_guard lock(m_mutex);
    return m_codeGuards.size();
}

std::size_t Accounts::trackedClients()
{
    const std::lock_guard lock(m_mutex);
    return m_unknownIds.size();
}

Json Accounts::startCode(const Json &body, CodePurpose purpose)
{
    const std::lock_guard lock(m_mutex);
    const auto email = normalizeEmail(requiredString(body, "email", "Enter a valid email address."));
    if (!email)
        throw invalidInput("Enter a valid email address.");
    const std::int64_t t = now();
    forgetIdleLimits(t);
    CodeGuard &guard = m_codeGuards[*email];
    if (guard.lockedUntilMs > t)
        throw lockedError(guard.lockedUntilMs, t);
    if (!withinMinuteLimit(guard.requestsMs, t, m_rules.codeRequestsPerMinute))
        throw HttpError(429, "rate_limited", "Too many codes requested. Wait a minute and try again.");
    guard.requestsMs.push_back(t);
    guard.lastActivityMs = t;

    Json answer = {{"delivered", !m_rules.mailOutage}};
    // A reset for an unknown address answers alike but issues nothing that could be verified.
    if (purpose == CodePurpose::reset && !findUserByEmail(*email))
        return answer;
    const std::string code = randomFrom("0123456789", 6);
    m_codes[{*email, purpose}] = PendingCode{
        code, t + std::chrono::duration_cast<std::chrono::milliseconds>(m_rules.codeLifetime).count()};
    // This backend sends no mail: the code travels in the answer for the demo and the tests.
    answer["devCode"] = code;
    return answer;
}

Json Accounts::verifyCode(const Json &body, CodePurpose purpose)
{
    const std::lock_guard lock(m_mutex);
    const auto email = normalizeEmail(requiredString(body, "email", "Enter a valid email address."));
    if (!email)
        throw invalidInput("Enter a valid email address.");
    const std::string code = trim(requiredString(body, "code", "Enter the code from the email."));
    const std::int64_t t = now();
    forgetIdleLimits(t);
    CodeGuard &guard = m_codeGuards[*email];
    if (guard.lockedUntilMs > t)
        throw lockedError(guard.lockedUntilMs, t);

    const auto pending = m_codes.find({*email, purpose});
    if (pending == m_codes.end() || pending->second.expiresMs <= t) {
        // Nothing to guess against: no try is counted.
        if (pending == m_codes.end())
            throw HttpError(400, "bad_code", "That code is incorrect. Try again.");
        m_codes.erase(pending);
        throw HttpError(400, "bad_code", "That code has expired. Request a new one.");
    }
    if (!constantTimeEqual(pending->second.code, code)) {
        guard.lastActivityMs = t;
        if (++guard.failures >= m_rules.codeAttempts) {
            guard.failures = 0;
            guard.lockedUntilMs =
                t + std::chrono::duration_cast<std::chrono::milliseconds>(m_rules.lockTime).count();
            m_codes.erase({*email, CodePurpose::signIn});
            m_codes.erase({*email, CodePurpose::reset});
            throw lockedError(guard.lockedUntilMs, t);
        }
        throw HttpError(400, "bad_code", "That code is incorrect. Try again.");
    }
    m_codes.erase(pending);
    guard.failures = 0;

    if (purpose == CodePurpose::reset)
        return {{"ticket", issueTicket(CodePurpose::reset, *email)}};
    if (User *user = findUserByEmail(*email))
        return openSession(*user, deviceKeyOf(body), /*signedInStatus=*/true);
    return {{"status", "needs_credentials"}, {"ticket", issueTicket(CodePurpose::signIn, *email)}};
}

Json Accounts::registerAccount(const Json &body)
{
    const std::lock_guard lock(m_mutex);
    const std::string ticket = requiredString(body, "ticket", "This step has expired. Please start again.");
    const std::string username = trim(requiredString(body, "username", "Choose a username."));
    const std::string password = requiredString(body, "password", "Choose a password.");
    if (!isValidUsername(username) || normalizeAnonId(username))
        throw invalidInput("Usernames have 3 to 32 letters, digits, dots, dashes or underscores.");
    if (!isStrongPassword(password))
        throw HttpError(400, "weak_password", "Password must be at least 8 characters.");
    if (findUserByIdentifier(username))
        throw HttpError(409, "username_taken", "That username is taken.");

    const Ticket taken = takeTicket(ticket, CodePurpose::signIn);
    if (!ensureAccountLocked(taken.email, username, password))
        throw HttpError(409, "email_taken", "An account with this email already exists. Sign in instead.");
    return openSession(*findUserByEmail(taken.email), std::nullopt);
}

Json Accounts::login(const Json &body)
{
    const std::lock_guard lock(m_mutex);
    const std::string identifier =
        trim(requiredString(body, "identifier", "Enter your account and password."));
    const std::string password = requiredString(body, "password", "Enter your account and password.");
    if (identifier.empty())
        throw invalidInput("Enter your account and password.");
    User *user = findUserByIdentifier(identifier);
    if (!user) {
        // Same work as a real check, so the answer time does not tell which accounts exist.
        pbkdf2Hex(password, "unknown-account", m_rules.pbkdf2Iterations);
        throw HttpError(401, "bad_credentials", "Incorrect account or password.");
    }
    if (user->lockedUntilMs > now())
        throw lockedError(user->lockedUntilMs, now());
    checkPassword(*user, password, "bad_credentials", 401, "Incorrect account or password.");
    return openSession(*user, deviceKeyOf(body));
}

Json Accounts::loginWithId(const Json &body, const std::string &clientAddress)
{
    const std::lock_guard lock(m_mutex);
    const std::string identifier = trim(requiredString(body, "identifier", "Enter the account ID."));
    const std::int64_t t = now();
    forgetIdleLimits(t);
    std::deque<std::int64_t> &misses = m_unknownIds[clientAddress];
    // An account ID opens the account on its own: guessing is slowed down per client.
    if (!withinMinuteLimit(misses, t, m_rules.unknownIdsPerMinute))
        throw HttpError(429, "rate_limited", "Too many attempts. Wait a minute and try again.");
    const auto anon = normalizeAnonId(identifier);
    User *user = nullptr;
    for (User &candidate : m_state.users) {
        if (anon && normalizeAnonId(candidate.anonId) == anon)
            user = &candidate;
    }
    if (!user) {
        misses.push_back(t);
        throw HttpError(404, "unknown_id", "No account has that ID.");
    }
    if (user->lockedUntilMs > t)
        throw lockedError(user->lockedUntilMs, t);
    return openSession(*user, deviceKeyOf(body));
}

Json Accounts::completeReset(const Json &body)
{
    const std::lock_guard lock(m_mutex);
    const std::string ticket = requiredString(body, "ticket", "This step has expired. Please start again.");
    const std::string password = requiredString(body, "password", "Choose a password.");
    if (!isStrongPassword(password))
        throw HttpError(400, "weak_password", "Password must be at least 8 characters.");
    const Ticket taken = takeTicket(ticket, CodePurpose::reset);
    User *user = findUserByEmail(taken.email);
    if (!user)
        throw HttpError(400, "bad_ticket", "This step has expired. Please start again.");
    setPassword(*user, password);
    // A reset means the old password may be known to someone else: every open session ends.
    const std::string userId = user->id;
    std::erase_if(m_state.sessions, [&](const Session &s) { return s.userId == userId; });
    return openSession(*user, std::nullopt);
}

Json Accounts::logout(const Credentials &credentials)
{
    const std::lock_guard lock(m_mutex);
    const Session *session = nullptr;
    authenticate(credentials, &session);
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

void Accounts::requireSession(const Credentials &credentials)
{
    const std::lock_guard lock(m_mutex);
    authenticate(credentials);
}

Json Accounts::registerDevice(const Credentials &credentials, const Json &body)
{
    const std::lock_guard lock(m_mutex);
    User &user = authenticate(credentials);
    const std::string key = requiredString(body, "key", "The device key is missing.");
    if (key.size() > kMaxDeviceKey)
        throw invalidInput("The device key is too long.");
    const std::string platform =
        cutCodePoints(trim(optionalString(body, "platform").value_or("")), kMaxPlatform);
    const std::string name = cutCodePoints(trim(optionalString(body, "name").value_or("")), kMaxDeviceName);

    // Pairing is idempotent per account and key: the same installation keeps its id.
    auto device = std::find_if(m_state.devices.begin(), m_state.devices.end(),
                               [&](const Device &d) { return d.userId == user.id && d.key == key; });
    if (device == m_state.devices.end()) {
        m_state.devices.push_back(Device{"dev_" + randomHex(6), user.id, key, platform, name, now()});
        device = std::prev(m_state.devices.end());
    } else {
        device->platform = platform;
        device->name = name;
        device->lastSeenMs = now();
    }
    const Json answer = {{"device", deviceJson(*device)}};
    persist();
    return answer;
}

void Accounts::removeDevice(const Credentials &credentials, const std::string &deviceId)
{
    const std::lock_guard lock(m_mutex);
    const User &user = authenticate(credentials);
    const auto removed = std::erase_if(
        m_state.devices, [&](const Device &d) { return d.userId == user.id && d.id == deviceId; });
    if (removed == 0)
        throw HttpError(404, "not_found", "No such device.");
    persist();
}

Json Accounts::changePassword(const Credentials &credentials, const Json &body)
{
    const std::lock_guard lock(m_mutex);
    const Session *session = nullptr;
    User &user = authenticate(credentials, &session);
    const std::string keep = session->tokenSha256;
    const std::string current = requiredString(body, "current", "Enter your current password.");
    const std::string next = requiredString(body, "next", "Choose a new password.");
    if (user.lockedUntilMs > now())
        throw lockedError(user.lockedUntilMs, now());
    if (!isStrongPassword(next))
        throw HttpError(400, "weak_password", "Password must be at least 8 characters.");
    checkPassword(user, current, "bad_password", 403, "Current password is incorrect.");
    setPassword(user, next);
    // Other sessions were opened with the old password; this one stays.
    const std::string userId = user.id;
    std::erase_if(m_state.sessions,
                  [&](const Session &s) { return s.userId == userId && s.tokenSha256 != keep; });
    persist();
    return ok();
}

bool Accounts::ensureAccount(const std::string &email, const std::string &username,
                             const std::string &password)
{
    const std::lock_guard lock(m_mutex);
    return ensureAccountLocked(email, username, password);
}

bool Accounts::ensureAccountLocked(const std::string &email, const std::string &username,
                                   const std::string &password)
{
    if (findUserByEmail(email))
        return false;
    User user;
    user.id = randomHex(8);
    do {
        user.anonId = formatAnonId(randomFrom(kAnonAlphabet, kAnonLength));
    } while (findUserByIdentifier(user.anonId));
    user.email = email;
    user.username = username;
    user.createdMs = now();
    setPassword(user, password);
    m_state.users.push_back(std::move(user));
    persist();
    return true;
}

} // namespace zarn::devbackend
