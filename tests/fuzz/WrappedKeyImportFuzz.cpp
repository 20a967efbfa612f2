// Reads arbitrary bytes as a wrapped key under a password key and under an AES wrapping key (CBC),
// and as a packed public key. Each import either refuses with a CryptoException or adds a key that
// its handle can remove again.
#include "crypto/StoredDataEncryption.h"

#include "core/CException.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using rdencrypt::StoredDataKeyHandle;
using rdhelper::ByteBuffer;

void Import(const std::function<StoredDataKeyHandle()>& import)
{
    try {
        StoredDataKeyHandle key = import();
        if (!key.IsValid())
            std::abort();
        key.DeleteKey();
        if (key.IsValid())
            std::abort();
    } catch (const rdencrypt::CryptoException&) {
    }
}

// The password form with its derivation count (bytes 2 and 3) below 64: the count only sets how
// long the derivation runs, and one of tens of thousands would make each input that mutates it
// slower than all the others together.
ByteBuffer WithFewRounds(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 4) {
        bytes[2] &= 0x3f;
        bytes[3] = 0;
    }
    return ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Room for a packed 4096-bit private key and its wrapping; a larger RSA modulus only makes an
    // import slower, and a slow run is a time-out.
    if (size > 1700)
        return 0;
    static const StoredDataKeyHandle password(std::wstring(L"fuzz password"));
    static const StoredDataKeyHandle aesWrapping(false, true);
    const ByteBuffer input(data, static_cast<uint32_t>(size));
    const ByteBuffer fewRounds = WithFewRounds(data, size);
    Import([&] { return StoredDataKeyHandle(password, fewRounds, rdencrypt::BlockCipherModeCBC); });
    Import([&] { return StoredDataKeyHandle(aesWrapping, input, rdencrypt::BlockCipherModeCBC); });
    Import([&] { return StoredDataKeyHandle(input); });
    return 0;
}
