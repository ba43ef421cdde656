// Feeds arbitrary bytes to the decoding of backend answers, as the API client and its callers meet
// them. The first byte picks the operation whose answer the rest is, the second the Content-Type it
// came with; an operation's error answers go through the same decoding as its successes.
#include "app/core/api/api_answer.h"
#include "app/core/auth/device_record.h"
#include "app/core/auth/json_text.h"
#include "app/core/update/app_update.h"
#include "app/core/vpn_config.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

const std::array<QByteArray, 8> kContentTypes = {
    "application/json",
    "application/json; charset=utf-8",
    "application/json; charset=\"UTF-16\"",
    "application/json; charset=iso-8859-5",
    "application/json; charset=shift_jis",
    "text/html",
    "application/json; charset=no-such-charset",
    "",
};

void sessionMembers(const zarn::Json &answer)
{
    for (const char *key : {"token", "ticket", "status", "deviceKey"})
        (void)zarn::jsonMemberString(answer, key);
    for (const char *key : {"devCode", "delivered"})
        (void)zarn::jsonMemberText(answer, key);
}

void meAnswer(const zarn::Json &answer)
{
    if (const auto account = answer.find("account"); account != answer.end())
        for (const char *key : {"anonId", "email", "username"})
            (void)zarn::jsonMemberText(*account, key);
    if (const auto devices = answer.find("devices"); devices != answer.end() && devices->is_array())
        for (const zarn::Json &device : *devices)
            if (device.is_object())
                (void)zarn::DeviceRecord::fromJson(device);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data) + 2, static_cast<qsizetype>(size - 2));
    zarn::Json answer = zarn::decodeAnswer(body, kContentTypes[data[1] % kContentTypes.size()]);
    switch (data[0] % 6) {
    case 0: {
        const zarn::ApiException error = zarn::errorFromAnswer(std::move(answer));
        (void)error.what();
        break;
    }
    case 1:
        sessionMembers(answer);
        break;
    case 2:
        meAnswer(answer);
        break;
    case 3:
        if (const auto device = answer.find("device"); device != answer.end())
            (void)zarn::jsonMemberText(*device, "id");
        break;
    case 4:
        try {
            (void)zarn::VpnConfig::fromEnvelope(answer);
        } catch (const zarn::EnvelopeError &) {
        }
        break;
    default:
        try {
            (void)zarn::readLatestRelease(answer, 53);
        } catch (const zarn::UpdateAnswerError &) {
        }
        break;
    }
    return 0;
}
