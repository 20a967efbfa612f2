// Decrypts arbitrary bytes as a stored value of each stored-data cipher: AES-CBC, password, RSA
// (with a key pair and with a public key) and legacy. A cipher either refuses with a
// CryptoException or returns bytes that fit what was handed in; nothing else may escape.
#include "crypto/CipherStoredData.h"

#include "core/CException.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/StoredDataKeys.h"
#include "../support/StoredDataMasterKeyPairs.h"
#include "../support/QuietLogging.h"

#include <cryptopp/integer.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using rdhelper::ByteBuffer;

// Up to 32 RSA blocks of the 1024-bit key below.
constexpr size_t kMaxInput = 4096;
// A password header may name up to 65535 iterations, which is legal and only slow; larger counts
// are left out here so that the fuzzer spends its time on the layout, not on PBKDF2.
constexpr unsigned kMaxPasswordIterations = 64;

void PutU16(std::vector<uint8_t>& out, size_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Master key pair 0 as a packed full RSA key: a 1024-bit key keeps each block cheap.
std::shared_ptr<rdencrypt::CryptoKeyRSA> MakeRsaPair()
{
    const auto& pair = rdtest::StoredDataMasterKeyPairs[0];
    const CryptoPP::Integer numbers[] = {CryptoPP::Integer(pair.modulus), CryptoPP::Integer(65537L),
                                         CryptoPP::Integer(pair.privateExponent)};
    std::vector<uint8_t> payload;
    PutU16(payload, 8);
    for (const auto& number : numbers)
        PutU16(payload, number.MinEncodedSize());
    for (const auto& number : numbers) {
        const size_t offset = payload.size();
        payload.resize(offset + number.MinEncodedSize());
        number.Encode(payload.data() + offset, number.MinEncodedSize());
    }
    std::vector<uint8_t> packed;
    PutU16(packed, 8);
    PutU16(packed, payload.size());
    PutU16(packed, 3);  // wrapping key with its decryption part
    PutU16(packed, rdencrypt::KeyTypeRSA);
    packed.insert(packed.end(), payload.begin(), payload.end());
    return std::make_shared<rdencrypt::CryptoKeyRSA>(ByteBuffer(packed.data(), static_cast<uint32_t>(packed.size())));
}

struct Ciphers {
    rdencrypt::CipherAESCBC cbc{std::make_shared<rdencrypt::CryptoKeyAES>(false)};
    rdencrypt::CipherPassword password{std::make_shared<rdencrypt::CryptoKeyPassword>(L"fuzz")};
    std::shared_ptr<rdencrypt::CryptoKeyRSA> rsaPair = MakeRsaPair();
    rdencrypt::CipherRSA rsa{rsaPair};
    rdencrypt::CipherRSA rsaPublic{std::make_shared<rdencrypt::CryptoKeyRSA>(rsaPair->ExportEncryptionKey())};
    rdencrypt::StoredDataCipherLegacy legacy{std::make_shared<rdencrypt::StoredDataKeyLegacy>(0)};
};

template <class Check>
void Decrypt(rdencrypt::Cipher& cipher, const ByteBuffer& input, int32_t refusalCode, Check check)
{
    ByteBuffer plain;
    try {
        plain = cipher.Decrypt(input);
    } catch (const rdencrypt::CryptoException& error) {
        if (error.Code() != refusalCode)
            std::abort();
        return;
    }
    check(plain);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static Ciphers ciphers;
    const ByteBuffer input(data, static_cast<uint32_t>(size));
    const uint32_t length = input.GetLength();

    Decrypt(ciphers.cbc, input, 2, [&](const ByteBuffer& plain) {
        if (length != 0 && (length < 32 || length % 16 != 0 || plain.GetLength() > length - 17))
            std::abort();
        if (ciphers.cbc.Decrypt(ciphers.cbc.Encrypt(plain)) != plain)
            std::abort();
    });

    if (size < 4 || unsigned(data[2] | (data[3] << 8)) <= kMaxPasswordIterations) {
        Decrypt(ciphers.password, input, 2, [&](const ByteBuffer& plain) {
            if (plain.GetLength() + 16 > length)
                std::abort();
        });
    }

    Decrypt(ciphers.rsa, input, 2, [&](const ByteBuffer& plain) {
        if (plain.GetLength() > (length + 127) / 128 * 86)
            std::abort();
    });
    // Without the private part every input is refused, the empty one too.
    Decrypt(ciphers.rsaPublic, input, 3, [](const ByteBuffer&) { std::abort(); });

    Decrypt(ciphers.legacy, input, 2, [&](const ByteBuffer& plain) {
        // No padding is taken off and the IV is fixed: encrypting the result gives the input back.
        if (length % 16 != 0 || plain.GetLength() != length || ciphers.legacy.Encrypt(plain) != input)
            std::abort();
    });
    return 0;
}
