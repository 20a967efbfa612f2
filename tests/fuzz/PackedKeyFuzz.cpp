// Reads arbitrary bytes as a packed key of every kind that another process can hand over (AES,
// MAC, RSA). A reader either refuses with a CryptoException or builds a key whose export reads
// back to the same export; the RSA reader must also end for numbers that are no key.
#include "crypto/CryptoKey.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyRSA.h"

#include "core/CException.h"
#include "../support/QuietLogging.h"

#include <cstdlib>

namespace {

using rdhelper::ByteBuffer;

template <class Read>
void Check(const ByteBuffer& input, Read read)
{
    try {
        const auto key = read(input);
        const ByteBuffer exported = key->ExportFullKey();
        const auto again = read(exported);
        if (again->ExportFullKey() != exported || again->IsWrappingKey() != key->IsWrappingKey())
            std::abort();
    } catch (const rdencrypt::CryptoException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Room for a packed 4096-bit private key; a larger RSA modulus only makes each run slower (the
    // number theory of an import grows with its size), and a slow run is a time-out.
    if (size > 1600)
        return 0;
    const ByteBuffer input(data, static_cast<uint32_t>(size));
    try {
        if (rdencrypt::CryptoKey::GetKeyType(input) != (data[6] | (data[7] << 8)))
            std::abort();
    } catch (const rdencrypt::CryptoException&) {
        if (size >= 8)
            std::abort();
    }
    Check(input, [](const ByteBuffer& b) { return std::make_unique<rdencrypt::CryptoKeyAES>(b); });
    Check(input, [](const ByteBuffer& b) {
        return std::make_unique<rdencrypt::CryptoKeyMAC>(rdencrypt::CryptoKeyMAC::PackedKey, b);
    });
    Check(input, [](const ByteBuffer& b) { return std::make_unique<rdencrypt::CryptoKeyRSA>(b); });
    return 0;
}
