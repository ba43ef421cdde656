// Feeds arbitrary bytes to the document check that decides, with root's or administrator's rights,
// what the core may run: it must accept the document or refuse it with a reason, never crash or
// throw, and what it hands on must pass the same check unchanged (the core runs what was checked).
#include "host/document_check.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto checked = zarn::host::CheckCoreDocument(text, "/usr/lib/zarn-vpn");
    if (checked.fault) {
        if (checked.fault->empty() || !checked.document.empty())
            __builtin_trap(); // every refusal says why, and hands nothing on
        return 0;
    }
    const auto again = zarn::host::CheckCoreDocument(checked.document, "/usr/lib/zarn-vpn");
    if (again.fault || again.document != checked.document)
        __builtin_trap();
    return 0;
}
