// Passwords: signing in with one (by e-mail, username or account ID), checking and changing it,
// and the locks after wrong ones.
#include "accounts.h"

#include "account_fields.h"
#include "crypto.h"

namespace zarn::devbackend {

using namespace fields;

// Length is the only test, counted in code points, so eight two-byte letters are enough.
bool Accounts::isStrongPassword(const std::string &password)
{
    const std::size_t length = codePoints(password);
    return length >= 8 && length <= kMaxPasswordChars;
}

// Returns normally only for the right password; otherwise it throws, with the caller's own code
// and status unless this try sets the lock. It does not look at an existing lock, so callers must
// test lockedUntilMs first.
void Accounts::checkPassword(User &user, const std::string &password, const char *wrongCode, int wrongStatus,
                             const char *wrongMessage)
{
    const std::string hash = pbkdf2Hex(password, user.password.salt, user.password.iterations);
    if (constantTimeEqual(hash, user.password.hash)) {
        // Not saved here: login saves it through openSession, changePassword with its own persist.
        user.failedLogins = 0;
        return;
    }
    ++user.failedLogins;
    // With a limit of 5, the fifth wrong password in a row sets the lock and puts the count back
    // to 0, so a full set of tries is open once the lock ends.
    if (user.failedLogins >= m_rules.loginAttempts) {
        user.failedLogins = 0;
        user.lockedUntilMs =
            now() + std::chrono::duration_cast<std::chrono::milliseconds>(m_rules.lockTime).count();
        persist();
        throw lockedError(user.lockedUntilMs, now());
    }
    // The count is saved before the throw, so restarting the backend does not reset it.
    persist();
    throw HttpError(wrongStatus, wrongCode, wrongMessage);
}

// Draws a new salt each time and stores the iteration count beside the hash, so older passwords
// still verify after the rule changes. It also lifts a lock. Nothing is saved here; the caller
// must persist.
void Accounts::setPassword(User &user, const std::string &password)
{
    user.password.salt = randomHex(16);
    user.password.iterations = m_rules.pbkdf2Iterations;
    user.password.hash = pbkdf2Hex(password, user.password.salt, user.password.iterations);
    user.failedLogins = 0;
    user.lockedUntilMs = 0;
}

std::size_t Accounts::trackedClients()
{
    const std::lock_guard lock(m_mutex);
    return m_unknownIds.size();
}

Json Accounts::login(const Json &body)
{
    const std::lock_guard lock(m_mutex);
    const std::string identifier =
        trim(requiredString(body, "identifier", "Enter your account and password."));
    const std::string password = requiredString(body, "password", "Enter your account and password.");
    // requiredString lets a string of blanks through, and trimming makes it empty.
    if (identifier.empty())
        throw invalidInput("Enter your account and password.");
    User *user = findUserByIdentifier(identifier);
    if (!user) {
        // Same work as a real check, so the answer time does not tell which accounts exist.
        pbkdf2Hex(password, "unknown-account", m_rules.pbkdf2Iterations);
        throw HttpError(401, "bad_credentials", "Incorrect account or password.");
    }
    // Tested before the password, so during a lock even the right one is refused and wrong ones
    // add nothing to the count.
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
    // Must run before the reference below is taken, since it erases empty entries and could remove
    // the one in use.
    forgetIdleLimits(t);
    std::deque<std::int64_t> &misses = m_unknownIds[clientAddress];
    // An account ID opens the account on its own: guessing is slowed down per client.
    if (!withinMinuteLimit(misses, t, m_rules.unknownIdsPerMinute))
        throw HttpError(429, "rate_limited", "Too many attempts. Wait a minute and try again.");
    const auto anon = normalizeAnonId(identifier);
    User *user = nullptr;
    for (User &candidate : m_state.users) {
        // The test of anon matters: two empty optionals compare equal, so without it a malformed
        // input would match a stored ID that does not normalize.
        if (anon && normalizeAnonId(candidate.anonId) == anon)
            user = &candidate;
    }
    if (!user) {
        // Only misses are recorded, so signing in with valid IDs does not use up the client's
        // limit.
        misses.push_back(t);
        throw HttpError(404, "unknown_id", "No account has that ID.");
    }
    // A lock earned by wrong passwords closes this way in as well.
    if (user->lockedUntilMs > t)
        throw lockedError(user->lockedUntilMs, t);
    return openSession(*user, deviceKeyOf(body));
}

Json Accounts::changePassword(const Credentials &credentials, const Json &body)
{
    const std::lock_guard lock(m_mutex);
    const Session *session = nullptr;
    User &user = authenticate(credentials, &session);
    // Copied, because session points into the list that is filtered below, and erasing moves its
    // elements.
    const std::string keep = session->tokenSha256;
    const std::string current = requiredString(body, "current", "Enter your current password.");
    const std::string next = requiredString(body, "next", "Choose a new password.");
    if (user.lockedUntilMs > now())
        throw lockedError(user.lockedUntilMs, now());
    // Checked before the current password, so a weak new one does not cost a counted try.
    if (!isStrongPassword(next))
        throw HttpError(400, "weak_password", "Password must be at least 8 characters.");
    checkPassword(user, current, "bad_password", 403, "Current password is incorrect.");
    setPassword(user, next);
    // Other sessions were opened with the old password; this one stays.
    const std::string userId = user.id;
    std::erase_if(m_state.sessions,
                  [&](const Session &s) { return s.userId == userId && s.tokenSha256 != keep; });
    // One write covers both the new hash and the ended sessions.
    persist();
    return ok();
}

} // namespace zarn::devbackend
