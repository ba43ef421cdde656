// Feeds arbitrary bytes to the tunnel helper's document check, which decides with root's rights
// what the core may run: it must accept the document or refuse it with a reason, never crash or
// throw.
#include "host/helper_document_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto fault = zarn::host::HelperDocumentFault(std::string_view(reinterpret_cast<const char *>(data), size),
                                                       "/usr/lib/zarn-vpn");
    if (fault && fault->empty())
        __builtin_trap(); // every refusal says why
    return 0;
}
