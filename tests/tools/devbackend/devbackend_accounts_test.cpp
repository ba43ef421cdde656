// The local backend's account rules with a clock the test moves: expiry, lockouts and rate limits that
// the process-level tests cannot wait for, and the state file as it lies on disk.
#include "accounts.h"
#include "crypto.h"
#include "http_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace zarn::devbackend;
using namespace std::chrono_literals;

namespace {

// The rules read their clock in milliseconds, so one minute is 60'000 and the steps below are
// built from it.
constexpr std::int64_t kMinuteMs = 60'000;

// Gives each test its own temporary directory, state file and Accounts. Time is just m_now: a test
// adds to it and the rules see the later hour on their next call, with no sleeping.
class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so it needs a writable string; after the call the
        // same string holds the name of the new directory.
        std::string pattern = (std::filesystem::temp_directory_path() / "devbackend-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // The file has to exist before makeAccounts runs, which dereferences m_file and loads the
        // state from it.
        m_file = std::make_unique<StateFile>(m_dir / "state.json");
        m_accounts = makeAccounts();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Starts from whatever m_file->load() returns, so a second call stands for a restart: the new
    // instance knows what was saved, not what the previous one held in memory.
    std::unique_ptr<Accounts> makeAccounts()
    {
        AccountRules rules;
        rules.pbkdf2Iterations = 1000;
        // Captures the fixture and reads m_now on each call; a copy of the value would freeze the
        // clock at the moment of construction.
        rules.nowMs = [this] {
            return m_now;
        };
        return std::make_unique<Accounts>(rules, *m_file, m_file->load());
    }

    // The refusal's code, or "accepted".
    template <typename F> static std::string outcome(F &&call)
    {
        // Only HttpError becomes a string. Another exception type passes through and fails the
        // test instead of looking like a refusal.
        try {
            call();
            return "accepted";
        } catch (const HttpError &error) {
            return error.code;
        }
    }

    std::string requestCode(const std::string &email, CodePurpose purpose = CodePurpose::signIn)
    {
        // A refusal throws before the code is read. An answer without devCode yields an empty
        // string, which then shows up as a failed verification.
        return m_accounts->startCode({{"email", email}}, purpose).value("devCode", "");
    }
    Json verify(const std::string &email, const std::string &code, CodePurpose purpose = CodePurpose::signIn)
    {
        return m_accounts->verifyCode({{"email", email}, {"code", code}}, purpose);
    }
    // Guarantees a wrong guess of the same length whatever code was drawn: "000000" gives
    // "111111", and everything else gives "000000".
    static std::string otherThan(const std::string &code) { return code == "000000" ? "111111" : "000000"; }

    // Walks the whole path of a new user: request a code, trade it for a ticket, register with the
    // ticket. The answer carries the session token and the account under "me". One code request is
    // charged to the address on the way.
    Json signUp(const std::string &email, const std::string &username, const std::string &password)
    {
        const Json verified = verify(email, requestCode(email));
        return m_accounts->registerAccount(
            {{"ticket", verified.at("ticket")}, {"username", username}, {"password", password}});
    }
    Json login(const std::string &identifier, const std::string &password)
    {
        return m_accounts->login({{"identifier", identifier}, {"password", password}});
    }

    std::filesystem::path m_dir;
    // A fixed start keeps results independent of the machine's clock. It is declared before
    // m_accounts, whose clock reads it, so it is still there when m_accounts is destroyed.
    std::int64_t m_now = 1'700'000'000'000;
    std::unique_ptr<StateFile> m_file;
    std::unique_ptr<Accounts> m_accounts;
};

TEST_F(AccountsTest, CodesExpireAndWrongGuessesLockTheAddress)
{
    const std::string email = "ann@example.com";
    const std::string stale = requestCode(email);
    // Exactly ten minutes is already too late: the code's life does not include its last
    // millisecond.
    m_now += 10 * kMinuteMs;
    // Written out instead of using outcome() because an expired code and a wrong one share the
    // code "bad_code"; only the message tells them apart.
    try {
        verify(email, stale);
        FAIL() << "an expired code was accepted";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.code, "bad_code");
        EXPECT_NE(std::string(error.what()).find("expired"), std::string::npos);
    }

    const std::string code = requestCode(email);
    // The expired attempt above did not count as a wrong guess: four more still answer "bad_code",
    // and it is the fifth of these that locks.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcome([&] { verify(email, otherThan(code)); }), "bad_code");
    EXPECT_EQ(outcome([&] { verify(email, otherThan(code)); }), "locked");
    // Once locked, the address is refused even with the right code, and it cannot ask for a new
    // one to get a fresh set of guesses.
    EXPECT_EQ(outcome([&] { verify(email, code); }), "locked");
    EXPECT_EQ(outcome([&] { requestCode(email); }), "locked");

    // The lock is over at exactly fifteen minutes, for requesting as well as verifying.
    m_now += 15 * kMinuteMs;
    const Json fresh = verify(email, requestCode(email));
    // An address without an account gets a ticket for registerAccount here, not a session.
    EXPECT_EQ(fresh.value("status", ""), "needs_credentials");
    EXPECT_FALSE(fresh.value("ticket", "").empty());
}

TEST_F(AccountsTest, CodeRequestsAreLimitedPerAddressAndMinute)
{
    // Requests fall at 0, 1, 2, 3 and 4 seconds, and the clock stands at 5 when the sixth is
    // refused.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(outcome([&] { requestCode("busy@example.com"); }), "accepted");
        m_now += 1000;
    }
    EXPECT_EQ(outcome([&] { requestCode("busy@example.com"); }), "rate_limited");
    // Both purposes draw on the same allowance, so switching from sign-in to reset gains nothing.
    EXPECT_EQ(outcome([&] { requestCode("busy@example.com", CodePurpose::reset); }), "rate_limited");
    EXPECT_EQ(outcome([&] { requestCode("calm@example.com"); }), "accepted");
    // Adds 56 seconds to the 5 already passed: the clock is now 61 seconds after the first
    // request.
    m_now += kMinuteMs - 4000; // the first request has left the window
    EXPECT_EQ(outcome([&] { requestCode("busy@example.com"); }), "accepted");
}

TEST_F(AccountsTest, WrongPasswordsLockTheAccountForAWhile)
{
    ASSERT_TRUE(m_accounts->ensureAccount("bob@example.com", "bob", "bob password"));
    // False means the account was already there, and its password stays as it was: "bob password"
    // still logs in below.
    EXPECT_FALSE(m_accounts->ensureAccount("bob@example.com", "bob", "other password"));

    // A success in between starts the count again.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcome([&] { login("bob", "wrong password"); }), "bad_credentials");
    // Without the reset, the next miss would be the fifth and lock at once; instead four more pass
    // as "bad_credentials".
    EXPECT_EQ(outcome([&] { login("bob", "bob password"); }), "accepted");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcome([&] { login("bob", "wrong password"); }), "bad_credentials");
    EXPECT_EQ(outcome([&] { login("bob", "wrong password"); }), "locked");
    // The lock belongs to the account, not to the identifier typed, so the e-mail address is no
    // way round it, nor is the right password.
    EXPECT_EQ(outcome([&] { login("bob@example.com", "bob password"); }), "locked");

    // Tests the edge to the millisecond: locked at 15 minutes less 1 ms, open 1 ms later. Logins
    // tried during the lock do not prolong it.
    m_now += 15 * kMinuteMs - 1;
    EXPECT_EQ(outcome([&] { login("bob", "bob password"); }), "locked");
    m_now += 1;
    EXPECT_EQ(outcome([&] { login("bob", "bob password"); }), "accepted");
}

TEST_F(AccountsTest, UnknownAccountIdsAreLimitedPerClient)
{
    const Json created = signUp("cat@example.com", "cat", "cat password");
    const std::string anonId = created.at("me").at("account").at("anonId");
    const auto loginId = [&](const std::string &id, const std::string &client) {
        return outcome([&] { m_accounts->loginWithId({{"identifier", id}}, client); });
    };
    // Ten misses, with IDs ending in 0000 to 0009, use up the client's allowance. The eleventh
    // call is refused although its ID is real, while another client address is unaffected.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(loginId("ZARN-0000-0000-0000-000" + std::to_string(i), "10.0.0.1"), "unknown_id");
    EXPECT_EQ(loginId(anonId, "10.0.0.1"), "rate_limited");
    EXPECT_EQ(loginId(anonId, "10.0.0.2"), "accepted");
    m_now += kMinuteMs;
    EXPECT_EQ(loginId(anonId, "10.0.0.1"), "accepted");
}

TEST_F(AccountsTest, RateLimitsForgetAddressesThatWentQuiet)
{
    for (int i = 0; i < 50; ++i) {
        requestCode("once" + std::to_string(i) + "@example.com");
        EXPECT_EQ(outcome([&] { m_accounts->loginWithId({{"identifier", "ZARN-0000"}}, "10.1.0." + std::to_string(i)); }),
                  "unknown_id");
    }
    EXPECT_EQ(m_accounts->trackedEmails(), 50u);
    EXPECT_EQ(m_accounts->trackedClients(), 50u);
    // Minute 0 of the timeline: four wrong codes leave this address one short of a lock.
    const std::string code = requestCode("guess@example.com");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcome([&] { verify("guess@example.com", otherThan(code)); }), "bad_code");

    m_now += 2 * kMinuteMs;
    requestCode("fresh@example.com");
    // At minute 2 the codes, good for ten minutes, are all live: 50 "once" addresses, guess and
    // fresh make 52.
    EXPECT_EQ(m_accounts->trackedEmails(), 52u) << "live codes keep their addresses";
    EXPECT_EQ(m_accounts->trackedClients(), 0u) << "no miss within the minute";

    // Twelve quiet minutes do not wipe the count of wrong codes: the fifth one still locks.
    m_now += 10 * kMinuteMs;
    // Minute 12: the first code has expired and a new one is issued, yet the four earlier misses
    // still count, so one more makes five and locks until minute 27.
    const std::string next = requestCode("guess@example.com");
    EXPECT_EQ(outcome([&] { verify("guess@example.com", otherThan(next)); }), "locked");

    m_now += 4 * kMinuteMs;
    requestCode("late@example.com");
    // At minute 16 the "once" addresses have been silent for 16 minutes and are dropped, while
    // fresh, last seen at minute 2, is still kept.
    EXPECT_EQ(m_accounts->trackedEmails(), 3u) << "fresh (quiet for 14 minutes), guess (locked) and late";

    // Minute 31: the lock on guess ended at 27 and late has been quiet for exactly 15 minutes, so
    // only the new address remains.
    m_now += 15 * kMinuteMs;
    requestCode("later@example.com");
    EXPECT_EQ(m_accounts->trackedEmails(), 1u);
}

TEST_F(AccountsTest, SessionsEndAfterThirtyDays)
{
    const std::string token = signUp("gil@example.com", "gil", "gil password").at("token");
    m_now += 29LL * 24 * 60 * kMinuteMs;
    // Using a session does not extend it: accepted on day 29, the same token is refused on day 30.
    // The one from the login on day 29 lives on.
    EXPECT_EQ(outcome([&] { m_accounts->me({token, std::nullopt}); }), "accepted");
    const std::string newer = login("gil", "gil password").at("token");
    m_now += 1LL * 24 * 60 * kMinuteMs;
    EXPECT_EQ(outcome([&] { m_accounts->me({token, std::nullopt}); }), "unauthorized");
    EXPECT_EQ(outcome([&] { m_accounts->me({newer, std::nullopt}); }), "accepted");

    // The ended session is gone from the file as well.
    std::ifstream in(m_file->path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(Json::parse(text.str()).at("sessions").size(), 1u);
}

TEST_F(AccountsTest, TicketsAreSingleUseAndExpire)
{
    const std::string email = "dan@example.com";
    const std::string ticket = verify(email, requestCode(email)).at("ticket");
    // The ticket is 31 minutes old when handed in, and that is past its life.
    m_now += 31 * kMinuteMs;
    EXPECT_EQ(outcome([&] {
                  m_accounts->registerAccount(
                      {{"ticket", ticket}, {"username", "dan"}, {"password", "dan password"}});
              }),
              "bad_ticket");

    // A sign-in ticket cannot finish a reset.
    const std::string signInTicket = verify(email, requestCode(email)).at("ticket");
    EXPECT_EQ(outcome([&] {
                  // This ticket is fresh and unused, so age cannot be the ground for the refusal.
                  m_accounts->completeReset({{"ticket", signInTicket}, {"password", "dan password"}});
              }),
              "bad_ticket");
}

TEST_F(AccountsTest, DeviceHeaderMovesLastSeen)
{
    const std::string token = signUp("eve@example.com", "eve", "eve password").at("token");
    const Credentials withKey{token, "key-1"};
    const Credentials withoutKey{token, std::nullopt};
    m_accounts->registerDevice(withoutKey, {{"key", "key-1"}, {"platform", "linux"}, {"name", "Eve's PC"}});
    const std::int64_t paired = m_now;

    m_now += 5 * kMinuteMs;
    // The order matters: the calls without a key and with an unknown key must leave lastSeen at
    // the pairing time, so the matching key, which moves it, comes last.
    EXPECT_EQ(m_accounts->me(withoutKey).at("devices").at(0).at("lastSeen"), paired);
    EXPECT_EQ(m_accounts->me(Credentials{token, "key-2"}).at("devices").at(0).at("lastSeen"), paired);
    EXPECT_EQ(m_accounts->me(withKey).at("devices").at(0).at("lastSeen"), m_now);
}

TEST_F(AccountsTest, StateFileIsPrivateHoldsNoTokensAndReloads)
{
    const std::string token = signUp("fay@example.com", "fay", "fay password").at("token");
    m_accounts->registerDevice({token, std::nullopt}, {{"key", "key-1"}, {"name", "PC"}});

    struct stat info {};
    ASSERT_EQ(::stat(m_file->path().c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(m_file->path());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find(token), std::string::npos);
    EXPECT_EQ(text.str().find("fay password"), std::string::npos);
    // Finding the token's hash shows the session really was saved, so the missing plain token
    // above is not just the result of an empty file.
    EXPECT_NE(text.str().find(sha256Hex(token)), std::string::npos);
    // Nothing but the state file itself is left in the folder (no temporary files).
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(m_dir), std::filesystem::directory_iterator()), 1);

    // Simulates a restart. The old token must still work although the file holds only its hash,
    // and the password must still match.
    m_accounts = makeAccounts();
    EXPECT_EQ(m_accounts->me({token, std::nullopt}).at("devices").size(), 1u);
    EXPECT_EQ(outcome([&] { login("fay", "fay password"); }), "accepted");
}

TEST_F(AccountsTest, UsernameAndPasswordRules)
{
    ASSERT_TRUE(m_accounts->ensureAccount("gus@example.com", "Gus", "gus password"));
    struct Case {
        const char *username;
        const char *password;
        const char *code;
    };
    // Names are compared without regard to case, so "GUS" collides with "Gus". Passwords need
    // eight characters, not bytes. The accepted row stays last, since "hank" would be taken for a
    // row after it.
    const Case cases[] = {
        {"ab", "long enough", "invalid_input"},
        {"two words", "long enough", "invalid_input"},
        {"ZARN-ABCD-EFGH-JKMN-PQRS", "long enough", "invalid_input"}, // would read as an account ID
        {"hank", "seven77", "weak_password"},
        {"hank", "пароль7", "weak_password"}, // seven characters in fourteen bytes
        {"GUS", "long enough", "username_taken"},
        {"hank", "пароль78", "accepted"},
    };
    for (const Case &c : cases) {
        const std::string email = "hank@example.com";
        // A refused registration creates no account, so the same address can earn a new ticket for
        // the next row.
        const std::string ticket = verify(email, requestCode(email)).at("ticket");
        m_now += kMinuteMs; // stay clear of the code request limit
        EXPECT_EQ(outcome([&] {
                      m_accounts->registerAccount(
                          {{"ticket", ticket}, {"username", c.username}, {"password", c.password}});
                  }),
                  c.code)
            << c.username << " / " << c.password;
    }
}

TEST(AccountIdentifiers, Normalize)
{
    struct Case {
        const char *text;
        // Expected result for both tables, the e-mail one included; nullopt means the text is
        // refused.
        std::optional<std::string> anonId;
    };
    // Case, spaces, hyphens and the ZARN prefix do not matter; what remains must be sixteen
    // characters of the alphabet.
    const Case anonCases[] = {
        {"ZARN-ABCD-EFGH-JKMN-PQRS", "ABCDEFGHJKMNPQRS"},
        {" zarn abcd efgh jkmn pqrs ", "ABCDEFGHJKMNPQRS"},
        {"abcdefghjkmnpqrs", "ABCDEFGHJKMNPQRS"},
        {"ZARN-ABCD-EFGH-JKMN-PQR", std::nullopt},  // one short
        {"ZARN-ABCD-EFGH-JKMN-PQRO", std::nullopt}, // O is not in the alphabet
        {"someone", std::nullopt},
    };
    for (const Case &c : anonCases)
        EXPECT_EQ(Accounts::normalizeAnonId(c.text), c.anonId) << c.text;

    // Accepted addresses come back trimmed and in lower case. The rest each break one rule: a dot
    // in the domain with text on both sides, no inner space, a single @, something before it.
    const Case emailCases[] = {
        {" Ann@Example.COM ", "ann@example.com"},
        {"a@b", std::nullopt},
        {"a b@c.de", std::nullopt},
        {"a@@b.de", std::nullopt},
        {"@b.de", std::nullopt},
        {"a@b.", std::nullopt},
        {"a@.de", std::nullopt},
    };
    for (const Case &c : emailCases)
        EXPECT_EQ(Accounts::normalizeEmail(c.text), c.anonId) << c.text;
}

} // namespace
