// Feeds arbitrary bytes to the decoders of the core controller's answers. The first byte picks what
// the rest is: an even one a /traffic feed (its lines go to the session meter as the engine feeds
// them), an odd one a delay answer. Totals must never go negative.
#include "app/core/tunnel/controller_answers.h"
#include "app/core/tunnel/session_meter.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] % 2 == 1) {
        (void)zarn::readDelayAnswer(rest);
        return 0;
    }
    zarn::SessionMeter meter;
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t end = rest.find('\n', start);
        if (end == std::string_view::npos)
            end = rest.size();
        if (const auto sample = zarn::readTrafficLine(rest.substr(start, end - start)))
            meter.add(sample->down, sample->up);
        start = end + 1;
    }
    const zarn::TrafficStats stats = meter.snapshot(-1);
    if (stats.downBytes < 0 || stats.upBytes < 0)
        __builtin_trap();
    (void)zarn::formatSessionBytes(stats.downBytes);
    (void)zarn::formatSessionBytes(stats.upBytes);
    return 0;
}
