// Feeds arbitrary bytes to the ping output parser: it must return, and only with reply times above 0.
#include "app/core/probe/ping_output.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const int ms : zarn::parsePings(text)) {
        if (ms <= 0)
            std::abort();
    }
    return 0;
}
