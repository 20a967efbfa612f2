#include "crypto/CryptoKey.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/CryptoKeyRSA.h"

#include "core/CException.h"

#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace rdencrypt;
using rdhelper::ByteBuffer;

namespace {

using Bytes = std::vector<uint8_t>;
using Failure = std::pair<std::string, int32_t>;

ByteBuffer KeyBuffer(const Bytes& bytes) { return ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())); }

Bytes KeyToBytes(const ByteBuffer& buffer)
{
    const uint8_t* p = buffer.GetData().get();
    return p ? Bytes(p, p + buffer.GetLength()) : Bytes();
}

std::string KeyHex(const ByteBuffer& buffer)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : KeyToBytes(buffer)) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

void KeyPutU16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// A packed key with every header field given.
ByteBuffer Packed(uint16_t headerSize, uint16_t payloadLength, uint16_t flags, uint16_t type, const Bytes& rest)
{
    Bytes out;
    KeyPutU16(out, headerSize);
    KeyPutU16(out, payloadLength);
    KeyPutU16(out, flags);
    KeyPutU16(out, type);
    out.insert(out.end(), rest.begin(), rest.end());
    return KeyBuffer(out);
}

ByteBuffer Packed(uint16_t flags, uint16_t type, const Bytes& payload)
{
    return Packed(8, static_cast<uint16_t>(payload.size()), flags, type, payload);
}

// The payload of a packed RSA key: the inner header, then n, e and d.
Bytes RsaPayload(const Bytes& n, const Bytes& e, const Bytes& d, uint16_t innerSize = 8)
{
    Bytes out;
    KeyPutU16(out, innerSize);
    KeyPutU16(out, static_cast<uint32_t>(n.size()));
    KeyPutU16(out, static_cast<uint32_t>(e.size()));
    KeyPutU16(out, static_cast<uint32_t>(d.size()));
    for (const Bytes* part : {&n, &e, &d})
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

Failure KeyFailureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CryptoException& error) {
        return {error.what(), error.Code()};
    }
    return {"no failure", 0};
}

template <class Key>
Failure ReadFailure(const ByteBuffer& packed)
{
    return KeyFailureOf([&] { Key key(packed); });
}

Failure MacReadFailure(const ByteBuffer& packed)
{
    return KeyFailureOf([&] { CryptoKeyMAC key(CryptoKeyMAC::PackedKey, packed); });
}

const Failure kNoHeader{"StoredDataKey::GetKeyType: invalid key (no header)", 3};
const Failure kMismatch{"StoredDataKey::GetKeyType: invalid key (header missmatch)", 3};
const Failure kWrongType{"StoredDataKey::GetKeyType: invalid keytype", 3};

// One generated RSA key for the whole suite: generation is the slow step.
const CryptoKeyRSA& GeneratedRsa()
{
    static const CryptoKeyRSA key(true);
    return key;
}

} // namespace

TEST(CryptoKeyTest, HeaderChecksComeInOrderForEveryReader)
{
    const ByteBuffer sevenBytes = KeyBuffer(Bytes(7, 0));
    EXPECT_EQ(KeyFailureOf([&] { CryptoKey::GetKeyType(sevenBytes); }), kNoHeader);
    EXPECT_EQ(CryptoKey::GetKeyType(Packed(0x1234, 0, 0, 0x0607, {})), 0x0607);

    const Bytes key16(16, 0x11);
    const ByteBuffer oneShort = Packed(8, 17, 0, KeyTypeAES, key16);
    const ByteBuffer oneLong = Packed(8, 15, 0, KeyTypeAES, key16);
    EXPECT_EQ(ReadFailure<CryptoKeyAES>(sevenBytes), kNoHeader);
    EXPECT_EQ(ReadFailure<CryptoKeyAES>(oneShort), kMismatch);
    EXPECT_EQ(ReadFailure<CryptoKeyAES>(oneLong), kMismatch);
    EXPECT_EQ(ReadFailure<CryptoKeyRSA>(sevenBytes), kNoHeader);
    EXPECT_EQ(ReadFailure<CryptoKeyRSA>(oneShort), kMismatch);
    EXPECT_EQ(ReadFailure<CryptoKeyRSA>(Packed(0, KeyTypeAES, key16)), kWrongType);
    EXPECT_EQ(MacReadFailure(sevenBytes), kNoHeader);
    EXPECT_EQ(MacReadFailure(oneLong), kMismatch);
    EXPECT_EQ(MacReadFailure(Packed(0, KeyTypeAES, key16)), kWrongType);
    EXPECT_EQ(ReadFailure<CryptoKeyAES>(Packed(0, KeyTypeMAC, key16)), kWrongType);
}

TEST(CryptoKeyTest, PayloadStartsWhereTheHeaderSizeSays)
{
    Bytes rest{0xee, 0xee};
    for (uint8_t i = 0; i < 16; ++i)
        rest.push_back(i);
    const CryptoKeyAES key(Packed(10, 16, 0, KeyTypeAES, rest));
    EXPECT_EQ(Bytes(key.GetKeyBytes(), key.GetKeyBytes() + key.GetKeyLength()), Bytes(rest.begin() + 2, rest.end()));
    // Written back, the header is the standard 8 bytes.
    EXPECT_EQ(KeyHex(key.ExportFullKey()), "0800100000000200" "000102030405060708090a0b0c0d0e0f");
}

TEST(CryptoKeyTest, AesKeyLengths)
{
    for (uint32_t length : {16u, 24u, 32u}) {
        const CryptoKeyAES key(Packed(0, KeyTypeAES, Bytes(length, 0x5a)));
        EXPECT_EQ(key.GetKeyLength(), length);
    }
    for (uint32_t length : {0u, 15u, 20u, 33u})
        EXPECT_EQ(ReadFailure<CryptoKeyAES>(Packed(0, KeyTypeAES, Bytes(length, 0x5a))),
                  Failure("StoredDataKeyAES: Invalid Keylength for AES Key: " + std::to_string(length), 3));

    EXPECT_EQ(CryptoKeyAES(false).GetKeyLength(), 16);
    EXPECT_NE(KeyHex(CryptoKeyAES(false).ExportFullKey()), KeyHex(CryptoKeyAES(false).ExportFullKey()));
}

TEST(CryptoKeyTest, AesKeyFromRandomDataTakesTheFirst32Bytes)
{
    EXPECT_EQ(KeyFailureOf([] { CryptoKeyAES key(false, KeyBuffer(Bytes(31, 1))); }),
              Failure("StoredDataKeyAES: randomData too short for AES Key: 31 (needs at least 32)", 3));
    Bytes random(64);
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<uint8_t>(i);
    const ByteBuffer data = KeyBuffer(random);
    const CryptoKeyAES key(false, data);
    EXPECT_EQ(key.GetKeyLength(), 32);
    EXPECT_EQ(key.GetKeyBytes(), data.GetData().get());
    EXPECT_EQ(KeyToBytes(key.ExportFullKey()), KeyToBytes(Packed(2, KeyTypeAES, Bytes(random.begin(), random.begin() + 32))));
}

TEST(CryptoKeyTest, ExportsAndFlagsSurviveReimport)
{
    const CryptoKeyAES wrapping(true);
    const ByteBuffer packed = wrapping.ExportFullKey();
    EXPECT_EQ(packed.GetLength(), 24u);
    const CryptoKeyAES back(packed);
    EXPECT_TRUE(back.IsWrappingKey());
    EXPECT_TRUE(back.IsDecryptionKey());
    EXPECT_EQ(back.ExportFullKey(), packed);
    EXPECT_FALSE(CryptoKeyAES(CryptoKeyAES(false).ExportFullKey()).IsWrappingKey());

    // A MAC key read from a packed form takes both flags from it.
    const CryptoKeyMAC mac(CryptoKeyMAC::PackedKey, Packed(1, KeyTypeMAC, {1, 2, 3}));
    EXPECT_TRUE(mac.IsWrappingKey());
    EXPECT_FALSE(mac.IsDecryptionKey());
    EXPECT_EQ(KeyHex(mac.ExportFullKey()), "0800030001000700" "010203");
    const CryptoKeyMAC raw(KeyBuffer({9, 8}));
    EXPECT_FALSE(raw.IsWrappingKey());
    EXPECT_EQ(KeyHex(raw.ExportFullKey()), "0800020002000700" "0908");
    EXPECT_EQ(CryptoKeyMAC(CryptoKeyMAC::PackedKey, CryptoKeyMAC(ByteBuffer()).ExportFullKey()).GetKeyLength(), 0u);

    EXPECT_EQ(wrapping.ExportEncryptionKey().GetLength(), 0u);
    EXPECT_EQ(raw.ExportEncryptionKey().GetLength(), 0u);
    const CryptoKeyPassword password(L"secret");
    EXPECT_EQ(password.ExportFullKey().GetLength(), 0u);
    EXPECT_EQ(password.ExportEncryptionKey().GetLength(), 0u);
    EXPECT_TRUE(password.IsWrappingKey());
    EXPECT_EQ(password.GetKeyType(), KeyTypePassword);
}

TEST(CryptoKeyTest, RsaPacksAndReimportsBothForms)
{
    const CryptoKeyRSA& key = GeneratedRsa();
    EXPECT_EQ(key.GetPublicKey()->GetPublicExponent(), CryptoPP::Integer(17));
    EXPECT_EQ(key.GetPublicKey()->GetModulus().BitCount(), 2048u);

    const ByteBuffer full = key.ExportFullKey();
    const ByteBuffer pub = key.ExportEncryptionKey();
    EXPECT_EQ(pub.GetLength(), 273u);
    EXPECT_EQ(full.GetLength(), 8 + 8 + 256 + 1 + key.GetPrivateKey()->GetPrivateExponent().MinEncodedSize());
    EXPECT_EQ(KeyHex(ByteBuffer(full.GetData().get(), 8)).substr(8), "03000100"); // wrapping, private part
    EXPECT_EQ(KeyHex(ByteBuffer(pub.GetData().get(), 8)), "0800090101000100");

    const CryptoKeyRSA fullBack(full);
    EXPECT_TRUE(fullBack.IsDecryptionKey());
    EXPECT_TRUE(fullBack.IsWrappingKey());
    EXPECT_EQ(fullBack.ExportFullKey(), full);
    // The primes recovered from n, e and d are the generated ones.
    const auto& original = *key.GetPrivateKey();
    const auto& recovered = *fullBack.GetPrivateKey();
    EXPECT_EQ(std::minmax(recovered.GetPrime1(), recovered.GetPrime2()),
              std::minmax(original.GetPrime1(), original.GetPrime2()));

    const CryptoKeyRSA pubBack(pub);
    EXPECT_FALSE(pubBack.IsDecryptionKey());
    EXPECT_EQ(pubBack.GetPrivateKey(), nullptr);
    EXPECT_EQ(pubBack.ExportFullKey(), pub);
    EXPECT_EQ(pubBack.ExportEncryptionKey(), pub);
}

TEST(CryptoKeyTest, RsaImportRefusesBadLayouts)
{
    const Bytes n{0xc5}, e{0x11}, d{0x2d};
    const auto rsa = [](uint16_t flags, const Bytes& payload) { return ReadFailure<CryptoKeyRSA>(Packed(flags, KeyTypeRSA, payload)); };
    EXPECT_EQ(ReadFailure<CryptoKeyRSA>(ByteBuffer()), Failure("StoredDataKeyRSA: empty key import", 3));
    EXPECT_EQ(rsa(2, Bytes(7, 8)), Failure("UnpackKey: not enought data", 3));
    Bytes longer = RsaPayload(n, e, d);
    longer.push_back(0);
    EXPECT_EQ(rsa(2, longer), Failure("UnpackKey: wrong length", 3));
    EXPECT_EQ(rsa(2, RsaPayload(n, e, {}, 9)), Failure("UnpackKey: wrong length", 3));
    EXPECT_EQ(rsa(2, RsaPayload(n, e, {})), Failure("UnpackKey: invalid header", 3));
    EXPECT_EQ(rsa(0, RsaPayload(n, e, d)), Failure("UnpackKey: invalid header", 3));
    EXPECT_EQ(rsa(0, RsaPayload({0x10, 0x00}, e, {})), Failure("StoredDataKeyRSA: invalid public key", 3));
}

TEST(CryptoKeyTest, RsaImportRefusesNumbersThatAreNoKey)
{
    const std::string noKey = "Could not load PrivateKey, error: \"InvertibleRSAFunction: input is not a valid RSA private key\"";
    const auto rsa = [](const Bytes& n, const Bytes& e, const Bytes& d) {
        return ReadFailure<CryptoKeyRSA>(Packed(2, KeyTypeRSA, RsaPayload(n, e, d)));
    };
    // A prime modulus with d * e - 1 a multiple of n - 1, and n = 1, give no factor for any base;
    // the search must end.
    EXPECT_EQ(rsa({7}, {5}, {5}), Failure(noKey, 3));
    EXPECT_EQ(rsa({1}, {3}, {3}), Failure(noKey, 3));
    EXPECT_EQ(rsa({0x0f, 0x00}, {3}, {3}), Failure(noKey, 3));

    // The generated key with one bit of d changed.
    const ByteBuffer full = GeneratedRsa().ExportFullKey();
    Bytes tampered = KeyToBytes(full);
    tampered.back() ^= 0x02;
    const Failure failure = ReadFailure<CryptoKeyRSA>(KeyBuffer(tampered));
    EXPECT_EQ(failure.second, 3);
    EXPECT_TRUE(failure.first == noKey || failure.first == "StoredDataKeyRSA: invalid private key") << failure.first;
}

TEST(CryptoKeyTest, PasswordKeyDerivesPbkdf2HmacSha512OfTheDigest)
{
    // Computed once with Python: hashlib.pbkdf2_hmac("sha512", sha512(password).digest(), salt, n, len).
    const ByteBuffer salt = KeyBuffer(Bytes{'s', 'a', 'l', 't', 's', 'a', 'l', 't', 's', 'a', 'l', 't', 's', 'a', 'l', 't'});
    EXPECT_EQ(KeyHex(CryptoKeyPassword(L"password").DeriveKey(salt, 16, 2048)), "770da7efb9465980533afa874e9c3a2e");
    EXPECT_EQ(KeyHex(CryptoKeyPassword(L"").DeriveKey(ByteBuffer(), 40, 1)),
              "465f000fa88706329b455d1c44a92eb604210333446d01c52268c4dadcb121a1f38d37644761bb0d");
    EXPECT_EQ(CryptoKeyPassword(L"").DeriveKey(ByteBuffer(), 40, 0), CryptoKeyPassword(L"").DeriveKey(ByteBuffer(), 40, 1));

    // The text ends at its first NUL; characters beyond ASCII are hashed as UTF-8.
    EXPECT_EQ(CryptoKeyPassword(std::wstring(L"password\0tail", 13)).DeriveKey(salt, 16, 2048),
              CryptoKeyPassword(L"password").DeriveKey(salt, 16, 2048));
    EXPECT_NE(CryptoKeyPassword(L"p\u00e4ss").DeriveKey(salt, 16, 1), CryptoKeyPassword(L"p\u00e5ss").DeriveKey(salt, 16, 1));

    EXPECT_EQ(KeyFailureOf([&] { CryptoKeyPassword(L"x").DeriveKey(salt, 0, 1); }),
              Failure("StoredDataKeyPassword:: invalid requested keylength", 2));
}

TEST(CryptoKeyTest, PasswordThatCannotBeConvertedIsAnError)
{
    // A lone surrogate and a value past U+10FFFF have no UTF-8 form.
    for (wchar_t bad : {static_cast<wchar_t>(0xd800), static_cast<wchar_t>(0x110000)}) {
        const std::wstring text = std::wstring(L"ab") + bad;
        EXPECT_EQ(KeyFailureOf([&] { CryptoKeyPassword key(text); }),
                  Failure("StoredDataKeyPassword: password cannot be converted to UTF-8", 2));
    }
}
