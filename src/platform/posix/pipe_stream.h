// Byte streams over pipes for the tunnel helper and the window that talks to it (Linux only):
// writing whole buffers, a reading thread, and a child process whose standard input and output are
// pipes to this process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zarn::platform {

// Writes all of `bytes` to `fd`. False when the reader is gone or the write fails; a reader that is
// gone never raises SIGPIPE here.
bool writeAll(int fd, std::span<const std::uint8_t> bytes);

// Back-pressure for a PipeReader: counts the work its bytes started and not finished yet, and holds
// the reader back while there is any. What the writer sends meanwhile waits in the pipe (and then in
// the writer), not in this process's memory. Any thread.
class ReadGate {
public:
    ReadGate();
    ~ReadGate();
    ReadGate(const ReadGate &) = delete;
    ReadGate &operator=(const ReadGate &) = delete;

    void take();    // one more piece of work under way
    void release(); // one done; wakes the reader when none is left
    bool isOpen() const;

    int wakeFd() const { return m_wake[0]; } // readable after a release that opened the gate
    void drainWake() const;

private:
    mutable std::mutex m_mutex;
    int m_taken = 0;
    int m_wake[2] = {-1, -1};
};

// A thread that reads `fd` and hands every chunk to onBytes until the end of the stream, then calls
// onEnd once: with "" at end of file, else with the read error. Stopping it earlier (destruction)
// calls neither again. Does not close `fd`.
// With a gate, it reads only while the gate is open. While held it still watches the stream: once
// the writer has gone it calls onEnd("") at once, and what the writer left unread is never read.
class PipeReader {
public:
    using BytesHandler = std::function<void(std::span<const std::uint8_t> bytes)>;
    using EndHandler = std::function<void(const std::string &why)>;

    PipeReader(int fd, BytesHandler onBytes, EndHandler onEnd, std::shared_ptr<ReadGate> gate = {});
    ~PipeReader();
    PipeReader(const PipeReader &) = delete;
    PipeReader &operator=(const PipeReader &) = delete;

private:
    void run(int fd);

    BytesHandler m_onBytes;
    EndHandler m_onEnd;
    std::shared_ptr<ReadGate> m_gate;
    int m_wake[2] = {-1, -1}; // written to stop the thread
    std::thread m_thread;
};

// A child whose standard input and output are pipes to this process; standard error is shared.
struct PipedChild {
    pid_t pid = -1;
    int input = -1;  // this process writes here; the child reads it as its standard input
    int output = -1; // the child's standard output; this process reads here
};

// Starts argv[0] (an absolute path) with argv. This process's ends are close-on-exec, so no other
// child keeps the pipes open: once this process ends, the child reads the end of its input. Nothing
// with the reason in `why` when it could not be started.
std::optional<PipedChild> startPipedChild(const std::vector<std::string> &argv, std::string *why);

// Closes this process's ends of the pipes (the child reads the end of its input) and reaps the
// child, waiting up to `limit` for it to end; false when it did not end in time (it is left alone:
// it may run with other rights than this process).
bool closeAndReap(PipedChild &child, std::chrono::milliseconds limit);

} // namespace zarn::platform
