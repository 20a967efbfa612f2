#include "crypto/BlockChecksum.h"
#include "crypto/CEncryption.h"
#include "crypto/MasterKeyBlobs.h"
#include "ipc/Base64.h"
#include "support/MasterKeyPairs.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/rsa.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

using rdhelper::CEncryption;
using Bytes = std::vector<uint8_t>;

CryptoPP::RSA::PrivateKey LoadDer(const uint8_t* der, size_t length)
{
    CryptoPP::RSA::PrivateKey key;
    CryptoPP::ArraySource source(der, length, true);
    key.Load(source);
    return key;
}

Bytes Reversed(Bytes bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

Bytes Pattern(size_t length)
{
    Bytes bytes(length);
    std::iota(bytes.begin(), bytes.end(), uint8_t(7));
    return bytes;
}

void PutLE(Bytes& out, const CryptoPP::Integer& value, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        out.push_back(value.GetByte(i));
}

// The own keys are the test master pairs, so a peer loaded with the test master keys talks to us.
class CEncryptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof(rdtest::TestExchangePrivateKey),
                                                rdtest::TestSignaturePrivateKey, sizeof(rdtest::TestSignaturePrivateKey)));
        peer.LoadMasterKeys(true);
    }

    CEncryption peer;
};

TEST_F(CEncryptionTest, PublicBlobsMatchTheShippedForm)
{
    const auto shipped = rdhelper::MasterKeyBlobs::Default(true);
    Bytes blob(148);
    uint32_t length = 148;
    ASSERT_TRUE(CEncryption::ExportPublicKey(0, blob.data(), length));
    EXPECT_EQ(length, 148u);
    EXPECT_EQ(blob, shipped.exchange);
    ASSERT_TRUE(CEncryption::ExportPublicKey(CEncryption::KeyKindSignature, blob.data(), length));
    EXPECT_EQ(blob, shipped.signature);

    length = 147;
    EXPECT_FALSE(CEncryption::ExportPublicKey(0, blob.data(), length));
    EXPECT_EQ(length, 147u);

    const int32_t sum = std::accumulate(shipped.exchange.begin(), shipped.exchange.end(), 0)
                        + std::accumulate(shipped.signature.begin(), shipped.signature.end(), 0);
    EXPECT_EQ(CEncryption::GetPublicKeyChecksum(), sum);
}

TEST_F(CEncryptionTest, BlobReaderChecksOnlyLengthAndKey)
{
    Bytes blob = rdhelper::MasterKeyBlobs::Default(true).exchange;
    CEncryption partner;
    EXPECT_FALSE(partner.ReadPartnerPublicKey(blob.data(), 20));
    blob[0] = 7;
    blob[8] = 'X';
    EXPECT_TRUE(partner.ReadPartnerPublicKey(blob.data(), uint32_t(blob.size())));
    Bytes even = blob;
    even[20] &= 0xfe; // an even modulus is no RSA key
    EXPECT_FALSE(partner.ReadPartnerPublicKey(even.data(), uint32_t(even.size())));
    Bytes huge(20 + 1024, 0xff);
    huge[16] = 3;
    EXPECT_FALSE(partner.ReadPartnerSignatureKey(huge.data(), uint32_t(huge.size())));
}

TEST_F(CEncryptionTest, RsaBlocksAreReversedPkcs1AndDecryptBack)
{
    const Bytes plain = Pattern(118);
    Bytes buffer(400);
    std::copy(plain.begin(), plain.end(), buffer.begin());
    uint32_t length = 118;
    ASSERT_TRUE(peer.RSAEncrypt(buffer.data(), length, 400));
    ASSERT_EQ(length, 256u);

    // Independently: each 128-byte block, reversed, is a PKCS #1 v1.5 block under the key.
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSAES_PKCS1v15_Decryptor reference(LoadDer(rdtest::TestExchangePrivateKey, sizeof(rdtest::TestExchangePrivateKey)));
    Bytes recovered;
    for (int block = 0; block < 2; ++block) {
        const Bytes cipher = Reversed(Bytes(buffer.begin() + block * 128, buffer.begin() + (block + 1) * 128));
        Bytes out(reference.FixedMaxPlaintextLength());
        const auto result = reference.Decrypt(rng, cipher.data(), cipher.size(), out.data());
        ASSERT_TRUE(result.isValidCoding);
        recovered.insert(recovered.end(), out.begin(), out.begin() + result.messageLength);
    }
    EXPECT_EQ(recovered, plain);

    ASSERT_TRUE(CEncryption::RSADecrypt(buffer.data(), length));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), plain);
}

TEST_F(CEncryptionTest, RsaFailuresLeaveTheBufferAlone)
{
    Bytes buffer = Pattern(118);
    buffer.resize(200);
    const Bytes before = buffer;
    uint32_t length = 118;
    EXPECT_FALSE(peer.RSAEncrypt(buffer.data(), length, 200));
    EXPECT_EQ(length, 118u);
    EXPECT_EQ(buffer, before);

    CEncryption keyless;
    EXPECT_FALSE(keyless.RSAEncrypt(buffer.data(), length, 200));

    Bytes garbage(128, 0x42);
    uint32_t garbageLength = 128;
    EXPECT_FALSE(CEncryption::RSADecrypt(garbage.data(), garbageLength));
    EXPECT_EQ(garbage, Bytes(128, 0x42));
    EXPECT_EQ(garbageLength, 128u);
}

TEST_F(CEncryptionTest, SignaturesAreReversedPkcs1Md5)
{
    const Bytes data = Pattern(300);
    Bytes signature(128);
    uint32_t signatureLength = 128;
    ASSERT_TRUE(CEncryption::CreateSignature(data.data(), 300, signature.data(), signatureLength));
    ASSERT_EQ(signatureLength, 128u);

    using Md5Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Verifier;
    Md5Verifier reference(CryptoPP::RSA::PublicKey(LoadDer(rdtest::TestSignaturePrivateKey, sizeof(rdtest::TestSignaturePrivateKey))));
    const Bytes bigEndian = Reversed(signature);
    EXPECT_TRUE(reference.VerifyMessage(data.data(), data.size(), bigEndian.data(), bigEndian.size()));

    Bytes copy = signature;
    EXPECT_TRUE(peer.VerifySignature(data.data(), 300, copy.data(), 128));
    EXPECT_EQ(copy, bigEndian); // checked in place, as received
    copy = signature;
    EXPECT_FALSE(peer.VerifySignature(data.data(), 299, copy.data(), 128));

    uint32_t tooSmall = 127;
    EXPECT_FALSE(CEncryption::CreateSignature(data.data(), 300, signature.data(), tooSmall));
    EXPECT_EQ(tooSmall, 0u);
}

TEST_F(CEncryptionTest, EnvelopeRoundTripAndRefusals)
{
    const Bytes plain = Pattern(200);
    Bytes buffer(1024);
    std::copy(plain.begin(), plain.end(), buffer.begin());
    uint32_t length = 200;
    ASSERT_EQ(peer.EncryptAndSign(buffer.data(), length, 1024), CEncryption::EnvelopeEncrypted);
    EXPECT_EQ(length, 4u + 256 + 4 + 128);
    const Bytes envelope(buffer.begin(), buffer.begin() + length);

    EXPECT_EQ(peer.DecryptAndVerifySign(buffer.data(), length, true), CEncryption::EnvelopeDecrypted);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), plain);

    auto open = [this](Bytes bytes, bool verify) {
        uint32_t size = uint32_t(bytes.size());
        return peer.DecryptAndVerifySign(bytes.data(), size, verify);
    };
    Bytes tampered = envelope;
    tampered[10] ^= 1;
    EXPECT_EQ(open(tampered, true), CEncryption::EnvelopeDecryptionFailed);
    Bytes longSignature = envelope;
    longSignature[4 + 256] = 129; // the signature length claims one byte more than follows
    EXPECT_EQ(open(longSignature, false), CEncryption::EnvelopeDecryptionFailed);
    EXPECT_EQ(open({0, 0, 0, 0, 0, 0, 0, 0}, false), CEncryption::EnvelopeDecryptionFailed);
    EXPECT_EQ(open({0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4}, false), CEncryption::EnvelopeDecryptionFailed);
    EXPECT_EQ(open({1, 0, 0}, false), CEncryption::EnvelopeDecryptionFailed);

    uint32_t small = 200;
    EXPECT_EQ(peer.EncryptAndSign(buffer.data(), small, 203), CEncryption::EnvelopeEncryptionFailed);
    small = 100;
    EXPECT_EQ(peer.EncryptAndSign(buffer.data(), small, 135), CEncryption::EnvelopeSigningFailed);
}

TEST_F(CEncryptionTest, DecryptsReceivedCommandsByLength)
{
    // 256 bytes: RSA cipher text.
    Bytes rsa = Pattern(150);
    rsa.resize(256);
    uint32_t rsaLength = 150;
    ASSERT_TRUE(peer.RSAEncrypt(rsa.data(), rsaLength, 256));
    uint8_t* data = rsa.data();
    ASSERT_TRUE(CEncryption::DeCryptBCommand(data, rsaLength, nullptr));
    EXPECT_EQ(Bytes(data, data + rsaLength), Pattern(150));

    // 260 bytes: checksum and a session-key payload.
    const auto key = rdhelper::CreateSessionKey();
    Bytes piece(260);
    const Bytes plain = Pattern(256);
    std::copy(plain.begin(), plain.end(), piece.begin() + 4);
    const uint32_t crc = rdhelper::ComputeBlockChecksum(plain.data(), 256);
    std::memcpy(piece.data(), &crc, 4);
    ASSERT_TRUE(rdhelper::EncryptWithSessionKey(piece.data() + 4, 256, *key));

    auto decrypt = [](Bytes bytes, const rdhelper::SessionKeyPtr& sessionKey, Bytes* out = nullptr) {
        uint8_t* at = bytes.data();
        uint32_t size = uint32_t(bytes.size());
        const bool ok = CEncryption::DeCryptBCommand(at, size, sessionKey);
        if (ok && out)
            *out = Bytes(at, at + size);
        return ok;
    };
    Bytes out;
    EXPECT_TRUE(decrypt(piece, key, &out));
    EXPECT_EQ(out, plain);
    EXPECT_FALSE(decrypt(piece, nullptr));
    EXPECT_FALSE(decrypt(piece, rdhelper::CreateSessionKey()));
    Bytes wrongCrc = piece;
    wrongCrc[0] ^= 1;
    EXPECT_FALSE(decrypt(wrongCrc, key));
    EXPECT_FALSE(decrypt({1, 2}, key));
    EXPECT_FALSE(decrypt(Bytes(4 + 17), key));
}

TEST_F(CEncryptionTest, StoredPrivateKeysRoundTrip)
{
    const size_t derSize = sizeof(rdtest::TestExchangePrivateKey);
    Bytes stored(derSize + 10);
    uint32_t length = uint32_t(stored.size());
    ASSERT_TRUE(CEncryption::SavePrivateKey(0, stored.data(), length));
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + length),
              Bytes(rdtest::TestExchangePrivateKey, rdtest::TestExchangePrivateKey + derSize));

    length = uint32_t(derSize);
    EXPECT_FALSE(CEncryption::SavePrivateKey(0, stored.data(), length)) << "an exact fit reports failure";

    const Bytes garbage(600, 0x30);
    EXPECT_FALSE(CEncryption::SetPrivateKeys(garbage.data(), 600, garbage.data(), 600));
    EXPECT_TRUE(CEncryption::HasPrivateKeys()); // the earlier keys stay
}

TEST_F(CEncryptionTest, GeneratedKeysReplaceTheOwnKeys)
{
    CEncryption::GeneratePrivateKeys();
    Bytes blob(148);
    uint32_t length = 148;
    ASSERT_TRUE(CEncryption::ExportPublicKey(0, blob.data(), length));
    EXPECT_NE(blob, rdhelper::MasterKeyBlobs::Default(true).exchange);
    CEncryption self;
    ASSERT_TRUE(self.ReadPartnerPublicKey(blob.data(), length));
    Bytes buffer = Pattern(10);
    buffer.resize(128);
    uint32_t size = 10;
    ASSERT_TRUE(self.RSAEncrypt(buffer.data(), size, 128));
    ASSERT_TRUE(CEncryption::RSADecrypt(buffer.data(), size));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), Pattern(10));
}

TEST_F(CEncryptionTest, DecryptsAControlPasswordWithAPrivateKeyBlob)
{
    const auto key = LoadDer(rdtest::TestExchangePrivateKey, sizeof(rdtest::TestExchangePrivateKey));
    Bytes blob = {7, 2, 0, 0, 0, 0xa4, 0, 0, 'R', 'S', 'A', '2', 0, 4, 0, 0};
    PutLE(blob, key.GetPublicExponent(), 4);
    PutLE(blob, key.GetModulus(), 128);
    PutLE(blob, key.GetPrime1(), 64);
    PutLE(blob, key.GetPrime2(), 64);
    PutLE(blob, key.GetPrivateExponent() % (key.GetPrime1() - 1), 64);
    PutLE(blob, key.GetPrivateExponent() % (key.GetPrime2() - 1), 64);
    PutLE(blob, key.GetMultiplicativeInverseOfPrime2ModPrime1(), 64);
    PutLE(blob, key.GetPrivateExponent(), 128);

    const std::string password = "Geheim \xe2\x82\xac";
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSAES_PKCS1v15_Encryptor encryptor{CryptoPP::RSA::PublicKey(key)};
    Bytes cipher(encryptor.FixedCiphertextLength());
    encryptor.Encrypt(rng, reinterpret_cast<const uint8_t*>(password.data()), password.size(), cipher.data());
    cipher = Reversed(cipher);
    const std::string text = rdhelper::Base64Encode(cipher.data(), uint32_t(cipher.size()));

    std::wstring plain;
    ASSERT_TRUE(CEncryption::DecryptWithPrivateKeyBlob(std::wstring(text.begin(), text.end()), plain, blob.data(), uint32_t(blob.size())));
    EXPECT_EQ(plain, L"Geheim \u20ac");

    EXPECT_FALSE(CEncryption::DecryptWithPrivateKeyBlob(std::wstring(text.begin(), text.end()), plain, blob.data(), uint32_t(blob.size() - 1)));
    Bytes broken = blob;
    broken[100] ^= 1;
    EXPECT_FALSE(CEncryption::DecryptWithPrivateKeyBlob(std::wstring(text.begin(), text.end()), plain, broken.data(), uint32_t(broken.size())));
    // Cipher text that is no RSA block fails with a result, not an exception.
    EXPECT_FALSE(CEncryption::DecryptWithPrivateKeyBlob(L"////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////////", plain, blob.data(), uint32_t(blob.size())));
    EXPECT_FALSE(CEncryption::DecryptWithPrivateKeyBlob(L"AAAA", plain, blob.data(), uint32_t(blob.size())));
}

} // namespace
