// Feeds arbitrary bodies to the receiving side of split command records: each chunk of the input
// is a type byte, a 16-bit length and that many body bytes.
#include "core/BCommand.h"
#include "core/CCommandType.h"
#include "core/SplitCommandReceiver.h"
#include "crypto/CEncryption.h"
#include "../support/MasterKeyPairs.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

bool Init()
{
    rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof(rdtest::TestExchangePrivateKey),
                                          rdtest::TestSignaturePrivateKey, sizeof(rdtest::TestSignaturePrivateKey));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = Init();
    (void)initialised;
    static const uint8_t keyBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    rdhelper::SplitCommandReceiver receiver;
    receiver.SetSessionKey(rdhelper::MakeSessionKey(keyBytes, 16));
    size_t at = 0;
    while (at + 3 <= size) {
        const uint16_t type = (data[at] & 1) ? rdhelper::CMD_BUDDY_ENCRYPTED : rdhelper::CMD_BUDDY;
        // The high bit stretches a body to the full-size limits without needing that much input.
        const bool stretch = (data[at] & 0x80) != 0;
        uint32_t length = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8;
        at += 3;
        length = std::min<uint32_t>(length, uint32_t(size - at));
        std::vector<uint8_t> body(data + at, data + at + length);
        if (stretch)
            body.resize(rdhelper::SplitCommandReceiver::PlainFullSize + (data[at - 3] & 0x7e), 0);
        at += length;
        rdhelper::BCommand record;
        const auto outcome = receiver.Receive(type, body.data(), uint32_t(body.size()), record);
        if (receiver.PendingSize() > rdhelper::SplitCommandReceiver::MaxPendingSize)
            std::abort();
        if (outcome == rdhelper::SplitCommandReceiver::Outcome::Complete && receiver.HasPending())
            std::abort();
    }
    return 0;
}
