// The whole application as the host would run it, in one test process: the real state over the
// local backend, the real tunnel channels and supervisor with the stand-in core, and the root view
// in an offscreen container; only the host's window and tray are recorded fakes.
#pragma once

#include "fake_facilities.h"

#include "app/frame/zarn_app.h"
#include "backend_process.h"
#include "host/core_supervisor.h"
#include "host/tunnel_channels.h"
#include "host_test_support.h"

#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <memory>

namespace zarn::test {

class FrameHarness {
public:
    FrameHarness();
    ~FrameHarness();

    // Starts the local backend (once) and builds the application. False with the reason otherwise.
    bool start(QString *error, ZarnApp::Timing timing = quickTiming());
    // Takes the application down as the host would (its container goes), keeping files and backend.
    void stop();

    // Timings for tests: the intro runs, the boot's waits are as in the product.
    static ZarnApp::Timing quickTiming();

    ZarnApp &app() { return *m_app; }
    AppContext &context() { return m_app->context(); }
    QWidget &container() { return *m_container; }
    QString preferencesFile() const;
    QString backendUrl() const { return m_backend.baseUrl(); }
    const host::test::CoreFolders &folders() const { return m_folders; }

    // A new account through the account controller (code, then credentials): ends signed in.
    bool signUp(const QString &email);
    // Ends the local backend: every request after this fails as on a network that is gone.
    void stopBackend() { m_backend.stop(); }
    // Waits until the catalogue is there (signed in).
    bool waitForCatalogue(int ms = 20000);

    // Talk to this backend instead of the local one (e.g. one that never answers).
    std::optional<QString> apiBaseUrl;
    // More options for the local backend when it starts (e.g. "--fleet-size", "500").
    QStringList backendArgs;
    // How long the protected store takes to answer a read, like a keyring over the session bus.
    std::chrono::milliseconds secretsReadDelay{0};

    FakeWindow window;
    FakeTray tray;
    FakeScreen screen;

private:
    QTemporaryDir m_dir;
    BackendProcess m_backend;
    host::test::CoreFolders m_folders;
    channel::MessengerPair m_messengers;
    std::unique_ptr<host::CoreSupervisor> m_supervisor;
    std::unique_ptr<host::TunnelChannels> m_channels;
    std::unique_ptr<QWidget> m_container;
    ZarnApp *m_app = nullptr;
};

} // namespace zarn::test
