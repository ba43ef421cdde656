// E-mail codes and tickets: asking for a code, checking it, and what a ticket then opens (a new
// account, a new password); with the limits that keep codes from being guessed.
#include "accounts.h"

#include "account_fields.h"
#include "crypto.h"

namespace zarn::devbackend {

using namespace fields;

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

} // namespace zarn::devbackend
