// Arbitrary bytes as the payload of a reconnect request and of its answer. A reader refuses
// exactly the payloads too short for its fields, never reads beyond the length it was given (the
// bytes are copied to a block of exactly that size), and what it accepts writes back to the same
// field bytes.
#include "transport/ReconnectToSessionRecord.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using rdasiolib::ReconnectToSessionAnswerRecord;
using rdasiolib::ReconnectToSessionRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto length = uint32_t(size);
    const auto copy = std::make_unique<uint8_t[]>(size);
    std::memcpy(copy.get(), data, size);
    const uint8_t* bytes = copy.get();

    const auto request = ReconnectToSessionRecord::Read(bytes, length);
    if (request.has_value() != (length >= ReconnectToSessionRecord::kSize))
        std::abort();
    if (request) {
        const auto written = request->ToBytes();
        if (written[0] != ReconnectToSessionRecord::kTag || written[1] != 0 ||
            std::memcmp(written.data() + 2, bytes + 2, ReconnectToSessionRecord::kSize - 2) != 0)
            std::abort();
        if (ReconnectToSessionRecord::Read(written.data(), uint32_t(written.size())) != request)
            std::abort();
    }

    const auto result = ReconnectToSessionAnswerRecord::ReadResult(bytes, length);
    if (result.has_value() != (length >= ReconnectToSessionAnswerRecord::kSize))
        std::abort();
    if (result) {
        const auto written = ReconnectToSessionAnswerRecord::ToBytes(*result);
        if (std::memcmp(written.data() + 2, bytes + 2, 2) != 0 ||
            ReconnectToSessionAnswerRecord::ReadResult(written.data(), uint32_t(written.size())) != result)
            std::abort();
    }
    return 0;
}
