// Starting, watching and stopping the proxy core as a child that never outlives this process,
// and removing cores that an earlier run left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zarn::platform {

struct ChildProcess; // opaque; owns the OS handles (and the job on Windows)

// Releasing a child ends whatever is left of it: Windows closes the kill-on-close job, Linux kills
// its process group and reaps it, waiting as long as that takes (after kill() it is at once).
struct ChildProcessDeleter {
    void operator()(ChildProcess *child) const;
};
using ChildHandle = std::unique_ptr<ChildProcess, ChildProcessDeleter>;

struct HeldDirectory; // platform.h: a folder held open

struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args; // UTF-8, without the program; converted at the OS boundary
    std::filesystem::path workingDirectory;
    std::filesystem::path logFile; // created anew; stdout and stderr go there. Empty or not
                                   // creatable: the output is discarded and the start goes on.
                                   // Never opened through a link: Windows refuses the start
                                   // when the name holds a reparse point or no plain file
    // When given, logFile is a plain name inside this folder and is opened through the hold, so a
    // folder swapped for a link or junction after the hold cannot redirect it.
    const HeldDirectory *logFolder = nullptr;
    // Bytes the child reads on its standard input, which then ends; they never touch a disk. Fed
    // through a pipe only this process and the child hold, while the child reads. Empty: no input
    // (Linux: the null device; Windows: this process's own standard input).
    std::string input{};
};

// Starts the child so that it can never outlive this process: Windows puts it, suspended, into a
// kill-on-close job before it runs; Linux gives it its own process group and PR_SET_PDEATHSIG.
// On Linux the death signal fires when the calling THREAD ends, so call this from a thread that
// lives as long as the child should. Null with a reason in `error` when the program could not be
// started.
ChildHandle spawnTiedChild(const SpawnRequest &request, std::string *error);

enum class WaitResult { Exited, TimedOut, Failed };
WaitResult waitForExit(ChildProcess &child, std::chrono::milliseconds limit);

// Still running: Windows reads the exit code (259 while active), Linux asks without reaping.
bool isRunning(ChildProcess &child);

// Asks the child to end. Windows: TerminateProcess with exit code 1. Linux: SIGTERM to its
// process group, so that the core can take its routes down; the deleter kills what remains.
void terminate(ChildProcess &child);

// Ends the child without asking: Windows: TerminateProcess with exit code 1 (as terminate).
// Linux: SIGKILL to its process group. It is not reaped yet; the deleter does that.
void kill(ChildProcess &child);

std::int64_t processId(const ChildProcess &child);

// Terminates every process running exactly `program` (same file; Windows compares the name and
// the full image path ignoring case), waiting up to `waitEach` for each. Processes started from
// any other file are left alone; so is this process. Failures are ignored. Returns how many were
// found.
int terminateStrayProcesses(const std::filesystem::path &program, std::chrono::milliseconds waitEach);

} // namespace zarn::platform
