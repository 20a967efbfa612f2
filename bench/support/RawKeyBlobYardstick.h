// The raw yardstick of the signed and encrypted session-key blob: the same steps the blob takes,
// straight on Crypto++. The sender signs its ID, the receiver's ID, the key and IV with PSS-SHA512
// and encrypts them in OAEP blocks; the receiver decrypts the blocks, checks the IDs and the
// signature and installs the key and IV into an OFB context.
#pragma once

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace rdbench {

// True when the blob checked out; `key` is the 48 bytes of key and IV.
inline bool RawKeyBlobRoundTrip(const CryptoPP::InvertibleRSAFunction& signing, const CryptoPP::RSAFunction& verifying,
                                const CryptoPP::RSAFunction& encrypting, const CryptoPP::InvertibleRSAFunction& decrypting,
                                uint32_t sender, uint32_t receiver, const uint8_t* key)
{
    using Pss = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>;
    CryptoPP::AutoSeededRandomPool random;
    std::array<uint8_t, 312> plain{};
    std::memcpy(plain.data(), &sender, 4);
    std::memcpy(plain.data() + 4, &receiver, 4);
    std::memcpy(plain.data() + 8, key, 48);
    const Pss::Signer signer(signing);
    signer.SignMessage(random, plain.data(), 56, plain.data() + 56);
    const CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(encrypting);
    const size_t piece = encryptor.FixedMaxPlaintextLength();
    const size_t block = encryptor.FixedCiphertextLength();
    std::array<uint8_t, 516> blob{3};
    for (size_t at = 0, n = 0; at < plain.size(); at += piece, ++n)
        encryptor.Encrypt(random, plain.data() + at, std::min(piece, plain.size() - at), blob.data() + 4 + n * block);

    const CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(decrypting);
    std::array<uint8_t, 2 * 214> opened{};
    size_t openedLength = 0;
    bool good = true;
    for (size_t at = 4; at < blob.size(); at += block) {
        const CryptoPP::DecodingResult decoded =
            decryptor.Decrypt(random, blob.data() + at, block, opened.data() + openedLength);
        good = good && decoded.isValidCoding;
        openedLength += decoded.messageLength;
    }
    good = good && openedLength == 312 && std::memcmp(opened.data(), &sender, 4) == 0 &&
           std::memcmp(opened.data() + 4, &receiver, 4) == 0;
    const Pss::Verifier verifier(verifying);
    good = good && verifier.VerifyMessage(opened.data(), 56, opened.data() + 56, 256);
    CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption installed(opened.data() + 8, 32, opened.data() + 40);
    benchmark::DoNotOptimize(installed);
    return good;
}

} // namespace rdbench
