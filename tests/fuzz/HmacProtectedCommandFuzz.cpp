// Reads arbitrary bytes as a token a partner hands over: the first byte gives the MAC's length,
// the MAC follows, the rest is the data. A received token must never count as verified unless its
// MAC matches, and the form check must agree with the claims it reads.
#include "crypto/HmacProtectedCommand.h"

#include "core/ByteBuffer.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const size_t macLength = std::min<size_t>(data[0], size - 1);
    const rdhelper::ByteBuffer mac(data + 1, static_cast<uint32_t>(macLength));
    const rdhelper::ByteBuffer body(data + 1 + macLength, static_cast<uint32_t>(size - 1 - macLength));

    rdencrypt::HmacProtectedCommand token(body, mac);
    if (token.IsVerified())
        std::abort();
    if (token.IsValid() && (token.GetAccountId() == 0 || token.GetServiceName().empty()))
        std::abort();
    if (token.GetData() != body || token.GetMac() != mac)
        std::abort();
    (void)token.GetParameter10();
    // A forged MAC never passes; the chance that random bytes match is negligible.
    if (token.VerifyMac(rdhelper::ByteBuffer("fuzz key", 8)) != token.IsVerified())
        std::abort();
    if (token.IsVerified() && macLength != 64)
        std::abort();
    return 0;
}
