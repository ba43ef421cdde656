#pragma once

#include "store.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Accounts, sign-in flows, sessions and devices of the local backend. Every operation takes the
// request's JSON body (and the caller's credentials where a session is needed), answers with the JSON
// the endpoint returns, and throws HttpError for every refusal. Thread-safe: the HTTP server calls it
// from its worker threads.
namespace zarn::devbackend {

using Json = nlohmann::ordered_json;

struct AccountRules {
    int pbkdf2Iterations = 120000;
    bool mailOutage = false; // every code e-mail "fails": answers say delivered false
    std::chrono::minutes codeLifetime{10};
    int codeAttempts = 5;  // wrong codes per e-mail before it is locked
    int loginAttempts = 5; // wrong passwords per account before it is locked
    std::chrono::minutes lockTime{15};
    int codeRequestsPerMinute = 5; // per e-mail, sign-in and reset together
    int unknownIdsPerMinute = 10;  // per client address, for sign-in with an account ID
    std::chrono::minutes ticketLifetime{30};
    std::chrono::hours sessionLifetime{30 * 24}; // a token older than this opens nothing
    std::function<std::int64_t()> nowMs; // wall clock in ms; replaced by tests
};

// What an authenticated request carries: the bearer token and, when sent, the device key.
struct Credentials {
    std::optional<std::string> bearer;
    std::optional<std::string> deviceKey;
};

enum class CodePurpose { signIn, reset };

class Accounts {
public:
    Accounts(AccountRules rules, StateFile &file, State state);

    Json startCode(const Json &body, CodePurpose purpose);
    Json verifyCode(const Json &body, CodePurpose purpose);
    Json registerAccount(const Json &body);
    Json login(const Json &body);
    Json loginWithId(const Json &body, const std::string &clientAddress);
    Json completeReset(const Json &body);

    Json logout(const Credentials &credentials);
    Json me(const Credentials &credentials);
    Json registerDevice(const Credentials &credentials, const Json &body);
    void removeDevice(const Credentials &credentials, const std::string &deviceId);
    Json changePassword(const Credentials &credentials, const Json &body);
    // Checks the session only (the catalogue needs nothing else).
    void requireSession(const Credentials &credentials);

    // Creates the account when no account has this e-mail yet; returns false when it already existed.
    bool ensureAccount(const std::string &email, const std::string &username, const std::string &password);

    // Waits for the operation in progress and keeps every other one out while the lock is held.
    std::unique_lock<std::mutex> hold() { return std::unique_lock(m_mutex); }

    // How many e-mail addresses and client addresses the rate limits currently remember.
    std::size_t trackedEmails();
    std::size_t trackedClients();

    // Plain helpers, public for tests.
    static std::optional<std::string> normalizeEmail(const std::string &text);
    static std::optional<std::string> normalizeAnonId(const std::string &text); // 16 characters, no dashes
    static bool isStrongPassword(const std::string &password);

private:
    struct PendingCode {
        std::string code;
        std::int64_t expiresMs = 0;
    };
    struct CodeGuard {
        int failures = 0;
        std::int64_t lockedUntilMs = 0;
        std::deque<std::int64_t> requestsMs;
        std::int64_t lastActivityMs = 0; // the last code request or wrong code
    };
    struct Ticket {
        CodePurpose purpose = CodePurpose::signIn;
        std::string email;
        std::int64_t expiresMs = 0;
    };

    std::int64_t now() const;
    void persist();
    void forgetIdleLimits(std::int64_t nowMs);
    User &authenticate(const Credentials &credentials, const Session **session = nullptr);
    User *findUserById(const std::string &id);
    User *findUserByEmail(const std::string &email);
    User *findUserByIdentifier(const std::string &identifier);
    Json meOf(const User &user) const;
    Json openSession(User &user, const std::optional<std::string> &deviceKey, bool signedInStatus = false);
    void touchDevice(const User &user, const std::optional<std::string> &deviceKey);
    void checkPassword(User &user, const std::string &password, const char *wrongCode, int wrongStatus,
                       const char *wrongMessage);
    void setPassword(User &user, const std::string &password);
    bool ensureAccountLocked(const std::string &email, const std::string &username,
                             const std::string &password);
    std::string issueTicket(CodePurpose purpose, const std::string &email);
    Ticket takeTicket(const std::string &ticket, CodePurpose purpose);

    AccountRules m_rules;
    StateFile &m_file;
    State m_state;
    std::mutex m_mutex;
    std::map<std::pair<std::string, CodePurpose>, PendingCode> m_codes;
    std::map<std::string, CodeGuard> m_codeGuards;                // by e-mail
    std::map<std::string, Ticket> m_tickets;                      // by SHA-256 of the ticket
    std::map<std::string, std::deque<std::int64_t>> m_unknownIds; // by client address
};

} // namespace zarn::devbackend
