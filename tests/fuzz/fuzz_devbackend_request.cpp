// Feeds arbitrary bytes to the local backend's handling of request bodies. The first byte picks the
// endpoint, the rest is its body, decoded as the server decodes it. Every answer is JSON or an
// HttpError; anything else (another exception, a crash) is a fault. Each input starts from the same
// state: one account, signed in.
#include "accounts.h"
#include "http_error.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using zarn::devbackend::Accounts;
using zarn::devbackend::AccountRules;
using zarn::devbackend::CodePurpose;
using zarn::devbackend::Credentials;
using zarn::devbackend::HttpError;
using zarn::devbackend::Json;
using zarn::devbackend::State;
using zarn::devbackend::StateFile;

struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<StateFile> file;
    AccountRules rules;
    State state;
    Credentials signedIn;
};

Fixture *fixture = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static Fixture made;
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-devbackend-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    made.dir = pattern;
    made.file = std::make_unique<StateFile>(made.dir / "state.json");
    made.rules.pbkdf2Iterations = 1;
    made.rules.nowMs = [] {
        return std::int64_t{1'700'000'000'000};
    };
    {
        Accounts accounts(made.rules, *made.file, State{});
        accounts.ensureAccount("fuzz@example.com", "fuzzer", "Correct-horse-1");
        const Json session = accounts.login({{"identifier", "fuzz@example.com"}, {"password", "Correct-horse-1"}});
        made.signedIn.bearer = session.at("token").get<std::string>();
        made.signedIn.deviceKey = "fuzz-device-key";
    }
    made.state = made.file->load();
    fixture = &made;
    std::atexit([] { std::filesystem::remove_all(fixture->dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const Json body = Json::parse(data + 1, data + size, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object())
        return 0; // the server refuses it before any endpoint sees it
    Accounts accounts(fixture->rules, *fixture->file, fixture->state);
    const Credentials &who = fixture->signedIn;
    try {
        switch (data[0] % 10) {
        case 0: (void)accounts.startCode(body, CodePurpose::signIn); break;
        case 1: (void)accounts.startCode(body, CodePurpose::reset); break;
        case 2: (void)accounts.verifyCode(body, CodePurpose::signIn); break;
        case 3: (void)accounts.verifyCode(body, CodePurpose::reset); break;
        case 4: (void)accounts.registerAccount(body); break;
        case 5: (void)accounts.login(body); break;
        case 6: (void)accounts.loginWithId(body, "127.0.0.1"); break;
        case 7: (void)accounts.completeReset(body); break;
        case 8: (void)accounts.registerDevice(who, body); break;
        default: (void)accounts.changePassword(who, body); break;
        }
    } catch (const HttpError &) {
    }
    return 0;
}
