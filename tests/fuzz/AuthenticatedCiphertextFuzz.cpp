// Decrypts arbitrary bytes as a ciphertext that a peer hands over, with each authenticated AES
// cipher under one fixed key. A failure is a CryptoException, nothing else; a success returns
// exactly the bytes between the IV and the tag, and those encrypt and decrypt again.
#include "crypto/CipherSymetricAuthenticatedBase.h"
#include "crypto/CryptoKeyAES.h"

#include "core/ByteBuffer.h"
#include "core/CException.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using rdencrypt::CipherSymetricAuthenticatedBase;

std::shared_ptr<rdencrypt::CryptoKey> FixedKey()
{
    const uint8_t packed[] = {8, 0, 16, 0, 2, 0, 2, 0, 'r', 'o', 'n', 'd', 'e', 'l', 'm', 'a',
                              'r', 'k', ' ', 'f', 'u', 'z', 'z', '!'};
    return std::make_shared<rdencrypt::CryptoKeyAES>(rdhelper::ByteBuffer(packed, sizeof packed));
}

uint32_t ReadLE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

void Check(CipherSymetricAuthenticatedBase& cipher, const rdhelper::ByteBuffer& input)
{
    rdhelper::ByteBuffer plain;
    try {
        plain = cipher.Decrypt(input);
    } catch (const rdencrypt::CryptoException&) {
        return;
    }
    const uint32_t size = input.GetLength();
    if (size == 0) {
        if (!plain.IsEmpty())
            std::abort();
        return;
    }
    const uint32_t ivLength = ReadLE32(input.GetData().get());
    if (uint64_t(plain.GetLength()) + ivLength + 20 != size)
        std::abort();
    if (!plain.IsEmpty() && cipher.Decrypt(cipher.Encrypt(plain)) != plain)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    static const auto key = FixedKey();
    static rdencrypt::CipherAESCCM ccm(key);
    static rdencrypt::CipherAESEAX eax(key);
    static rdencrypt::CipherAESGCM gcm(key);
    const rdhelper::ByteBuffer input(data, static_cast<uint32_t>(size));
    Check(ccm, input);
    Check(eax, input);
    Check(gcm, input);
    return 0;
}
