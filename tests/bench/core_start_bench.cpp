// How much StartCore adds to starting the core: 20 starts of the stand-in core, against a bare
// spawn of the same core followed by the same 500 ms survival wait, interleaved in one run.
#include "host/core_supervisor.h"

#include "host_test_support.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

using namespace zarn;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 20;
// Subtracted from both medians before printing, so it must stay equal to the 500 ms given to
// waitForExit for the bare child.
constexpr double kSurvivalWaitMs = 500;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their run order. Needs at least one value: an
// empty vector would be indexed out of range. With 20 samples it averages sorted elements 9 and
// 10.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main()
{
    if (!platform::isElevated()) {
        std::fprintf(stderr, "core_start_bench: starting a core needs root or CAP_NET_ADMIN\n");
        return 1;
    }
    host::test::CoreFolders folders;
    folders.installStubCore();
    host::CoreSupervisor supervisor(folders.paths());
    const auto bareDocument = folders.makeFolder("bare") / "doc.json";

    std::vector<double> starts;
    std::vector<double> bare;
    for (int run = 0; run < kRuns; ++run) {
        // Built before the clock starts, so finding a free port and composing the document are not
        // counted as start time.
        const std::string document = host::test::coreDocument(host::test::freeLoopbackPort());
        auto begin = Clock::now();
        const host::CoreResult result = supervisor.StartCore(document);
        starts.push_back(millisecondsSince(begin));
        // Stopped before the result is checked and before the bare spawn, and after the sample is
        // taken, so stopping adds nothing to the measured time.
        supervisor.StopCore();
        if (!result.success) {
            std::fprintf(stderr, "core_start_bench: start failed: %s\n", result.code.c_str());
            return 1;
        }

        // The temporary stream is closed at the end of this statement, so the document is written
        // out before the clock restarts and the child is told to read it.
        std::ofstream(bareDocument) << host::test::coreDocument(host::test::freeLoopbackPort());
        std::string error;
        begin = Clock::now();
        auto child =
            platform::spawnTiedChild({.program = folders.core(),
                                      .args = {"run", "-c", bareDocument.string(), "-D", folders.data().string()},
                                      .workingDirectory = folders.program(),
                                      .logFile = folders.data() / "bare.log"},
                                     &error);
        if (!child) {
            std::fprintf(stderr, "core_start_bench: bare spawn failed: %s\n", error.c_str());
            return 1;
        }
        platform::waitForExit(*child, 500ms);
        bare.push_back(millisecondsSince(begin));
        platform::terminate(*child);
        platform::waitForExit(*child, 400ms);
    }

    // A median start of 530 ms prints 30.0, which meets the goal.
    std::printf("core_start_overhead_ms_median: %.1f (goal <= 50)\n", median(starts) - kSurvivalWaitMs);
    std::printf("core_start_bare_spawn_overhead_ms_median: %.1f (baseline: spawn + 500 ms wait only)\n",
                median(bare) - kSurvivalWaitMs);
    return 0;
}
