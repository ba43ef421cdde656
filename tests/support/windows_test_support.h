// Windows-only pieces of the host tests, beside the shared ones in host_test_support.h: the helper
// programs built beside the test program, and processes started plainly.
#pragma once

#include "host_test_support.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::host::test {

// Helper programs built beside the test program.
std::filesystem::path testCoreBinary();
std::filesystem::path helperBinary(const std::wstring &name);

// A program started plainly (no job, not tied to this process), its output in `output`.
class LooseProcess {
public:
    struct Options {
        std::wstring commandLineTail;              // appended as it is after the quoted `args`
        std::filesystem::path workingDirectory;    // empty: this process's
        std::optional<unsigned short> showCommand; // passed in the start-up information
    };
    LooseProcess(const std::filesystem::path &program, const std::vector<std::filesystem::path> &args,
                 const std::filesystem::path &output, const Options &options = {});
    ~LooseProcess(); // kills it if it still runs
    LooseProcess(const LooseProcess &) = delete;
    LooseProcess &operator=(const LooseProcess &) = delete;

    bool started() const { return m_process != nullptr; }
    // Why it did not start: the error of CreateProcessW.
    std::uint32_t startError() const { return m_startError; }
    void kill();
    bool waitForEnd(std::chrono::milliseconds limit);
    // Nothing while it runs.
    std::optional<std::uint32_t> exitCode() const;

private:
    void *m_process = nullptr;
    std::uint32_t m_startError = 0;
};

} // namespace zarn::host::test
