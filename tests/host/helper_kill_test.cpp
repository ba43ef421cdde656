// A window killed with SIGKILL leaves no core behind: its tunnel helper reads the end of its input,
// stops the core and exits. Measured a hundred times in a row, since a rare miss is the fault.
#include "host_test_support.h"
#include "platform/platform.h"
#include "platform/posix/pipe_stream.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace zarn::host::test {
namespace {

// The first line the process writes, waiting up to `limit`.
std::string firstLine(int fd, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return line;
        char c = 0;
        if (::read(fd, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

TEST(HelperKill, AWindowKilledHardLeavesNoCoreWithinOneSecond)
{
    if (!platform::isElevated())
        GTEST_SKIP() << "the helper starts cores, which needs root or CAP_NET_ADMIN";
    CoreFolders folders;
    folders.installStubCore();
    const std::filesystem::path helper = folders.installTunnelHelper();
    ScopedEnvironment runtime("ZARN_HELPER_RUNTIME_DIR", folders.data().string());

    constexpr int kRuns = 100;
    int clean = 0;
    std::chrono::milliseconds slowest{0};
    for (int run = 0; run < kRuns; ++run) {
        std::string why;
        auto window = platform::startPipedChild({ZARN_HELPER_WINDOW_PATH, helper.string(), coreDocument()}, &why);
        ASSERT_TRUE(window) << why;
        // Whatever ends this run, the window goes with it (then its helper and core follow).
        const std::unique_ptr<platform::PipedChild, void (*)(platform::PipedChild *)> reaper(
            &*window, [](platform::PipedChild *child) {
                if (child->pid > 0)
                    ::kill(child->pid, SIGKILL);
                platform::closeAndReap(*child, 5s);
            });
        ASSERT_EQ(firstLine(window->output, 20s), "started") << "run " << run;
        const auto cores = processesRunning(folders.core());
        ASSERT_EQ(cores.size(), 1u) << "run " << run;

        ASSERT_EQ(::kill(window->pid, SIGKILL), 0);
        const auto killed = std::chrono::steady_clock::now();
        const bool gone = pollUntil([&] { return processEnded(cores.front()); }, 1s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
        slowest = std::max(slowest, took);
        clean += gone ? 1 : 0;
        EXPECT_TRUE(gone) << "run " << run << ": the core still ran " << took.count() << " ms after the kill";
        platform::closeAndReap(*window, 5s);
        // The helper exits too; the next run must not find this one's core.
        ASSERT_TRUE(pollUntil([&] { return processesRunning(folders.core()).empty(); }, 5s));
    }
    std::printf("kill -9 of the window: core gone within 1 s in %d/%d runs (slowest %lld ms)\n", clean, kRuns,
                static_cast<long long>(slowest.count()));
    EXPECT_EQ(clean, kRuns);
}

} // namespace
} // namespace zarn::host::test
