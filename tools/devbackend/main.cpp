// zarn-devbackend: the local backend used by tests and the demo. See README.md.
#include "accounts.h"
#include "crypto.h"
#include "fleet.h"
#include "options.h"
#include "routes.h"
#include "store.h"

#include "zarn_version.h"

#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <thread>

using namespace zarn::devbackend;

namespace {

constexpr const char *kDemoEmail = "demo@zarn.test";
constexpr const char *kDemoUsername = "demo";
constexpr const char *kDemoPasswordVariable = "ZARN_DEVBACKEND_DEMO_PASSWORD";

// SIGINT and SIGTERM end the process from a thread of their own, outside any signal handler. Every
// answered change is already on disk, so once the operation in progress is done there is nothing to
// flush: exiting at once spares the wait for idle keep-alive connections to time out.
void exitOnSignals(Accounts &accounts)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, &accounts] {
        int received = 0;
        sigwait(&signals, &received);
        const auto held = accounts.hold();
        std::_Exit(0);
    }).detach();
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (const auto error = parseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
        std::cerr << "zarn-devbackend: " << *error << "\n" << usage();
        return 2;
    }
    if (options.help) {
        std::cout << usage();
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);

    try {
        StateFile stateFile(options.statePath);
        const std::filesystem::path folder = stateFile.path().parent_path();
        if (!folder.empty())
            std::filesystem::create_directories(folder);
        State state = stateFile.load();
        // Written back at once, so a state file that cannot be saved stops us here, not at the first
        // sign-up.
        stateFile.save(state);
        AccountRules rules;
        rules.pbkdf2Iterations = options.pbkdf2Iterations;
        rules.mailOutage = options.mailOutage;
        Accounts accounts(rules, stateFile, std::move(state));
        exitOnSignals(accounts);

        // The demo account's password comes from the environment, never from a default in the code.
        if (const char *password = std::getenv(kDemoPasswordVariable); password && *password) {
            if (!Accounts::isStrongPassword(password)) {
                std::cerr << "zarn-devbackend: " << kDemoPasswordVariable
                          << " must have at least 8 characters\n";
                return 2;
            }
            accounts.ensureAccount(kDemoEmail, kDemoUsername, password);
        }

        // Read before anything listens, so a bad file stops the start with its fault.
        if (!options.fleetFile.empty())
            serveFleet(readFleetFile(options.fleetFile));

        const bool tls = !options.certPath.empty();
        std::unique_ptr<httplib::Server> server;
        if (tls) {
            auto secure =
                std::make_unique<httplib::SSLServer>(options.certPath.c_str(), options.keyPath.c_str());
            if (!secure->is_valid()) {
                std::cerr << "zarn-devbackend: cannot load the certificate or key\n";
                return 1;
            }
            server = std::move(secure);
        } else {
            server = std::make_unique<httplib::Server>();
        }

        int port = options.port;
        if (port == 0) {
            port = server->bind_to_any_port(options.bindAddress);
            if (port < 0) {
                std::cerr << "zarn-devbackend: cannot listen on " << options.bindAddress << "\n";
                return 1;
            }
        } else if (!server->bind_to_port(options.bindAddress, port)) {
            std::cerr << "zarn-devbackend: cannot listen on " << options.bindAddress << ":" << port << "\n";
            return 1;
        }

        SiteInfo site;
        site.publicUrl = !options.publicUrl.empty() ? options.publicUrl
                                                    : std::string(tls ? "https://" : "http://") +
                                                          options.bindAddress + ":" + std::to_string(port);
        site.latestBuild = options.latestBuild > 0 ? options.latestBuild : ZARN_BUILD_NUMBER;
        site.latestVersion = !options.latestVersion.empty() ? options.latestVersion : ZARN_VERSION;
        site.relayHost = options.relayHost;
        site.fleetSize = options.fleetSize;
        site.signingKey = randomHex(32);
        site.answerDelays = options.answerDelays;
        installRoutes(*server, accounts, site);

        // The first line of stdout is the port alone, so a test can start us on port 0.
        std::cout << port << std::endl;
        std::cerr << "zarn-devbackend: listening on " << site.publicUrl << ", state in " << options.statePath
                  << std::endl;
        return server->listen_after_bind() ? 0 : 1;
    } catch (const std::exception &e) {
        std::cerr << "zarn-devbackend: " << e.what() << "\n";
        return 1;
    }
}
