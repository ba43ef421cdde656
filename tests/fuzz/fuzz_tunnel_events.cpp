// The host's status and traffic events, as channel bytes and as JSON text: decoding never fails
// loudly, whatever arrives.
#include "app/core/tunnel/tunnel_events.h"
#include "channel/standard_codec.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto decoded = zarn::channel::StandardCodec::decode(std::span<const std::uint8_t>(data, size));
    if (decoded.ok()) {
        (void)zarn::decodeStatus(*decoded.value);
        (void)zarn::decodeTraffic(*decoded.value);
    }
    const zarn::channel::EncodableValue text(std::string(reinterpret_cast<const char *>(data), size));
    (void)zarn::decodeStatus(text);
    (void)zarn::decodeTraffic(text);
    return 0;
}
