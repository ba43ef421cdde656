// Feeds arbitrary bytes to the stand-in core's document decoder: it must accept the document or
// refuse it with a message, never crash or throw.
#include "core_document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string error;
    const auto document = zarn::corestub::decodeCoreDocument(
        std::string_view(reinterpret_cast<const char *>(data), size), "fuzz.json", error);
    if (!document && error.empty())
        __builtin_trap(); // every refusal says why
    return 0;
}
