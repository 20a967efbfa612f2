/*
 * Checks the byte formats of the stored-data ciphers (AES-CBC, password, RSA and the legacy form)
 * and the function that picks a cipher for a key. The central method is to do each job twice: a
 * Raw helper works directly on Crypto++, and its result must open, or be opened by, the cipher
 * under test. Other tests damage a cipher text at a known offset and compare the exact error text
 * and code. The fixture supplies an AES key and a password key, while one RSA pair is shared by
 * the tests. The stored-bytes settings are global to the program, so they are put back after each
 * test.
 */
#include "crypto/CipherStoredData.h"

#include "core/CException.h"
#include "crypto/Cipher.h"
#include "crypto/CipherSymetricAuthenticatedBase.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/StoredBytesKey.h"
#include "crypto/StoredDataKeys.h"
#include "support/CryptoFailure.h"
#include "support/StoredDataMasterKeyPairs.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace rdencrypt;
using rdhelper::ByteBuffer;

namespace {

using Bytes = std::vector<uint8_t>;
using Failure = rdtest::CryptoFailure;
using rdtest::CryptoFailureOf;
using KeyPtr = std::shared_ptr<CryptoKey>;

ByteBuffer Buffer(const Bytes& bytes) { return ByteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())); }

Bytes ToBytes(const ByteBuffer& buffer)
{
    // An empty buffer may hold no data pointer, and the pointer arithmetic below needs a real one.
    const uint8_t* p = buffer.GetData().get();
    return p ? Bytes(p, p + buffer.GetLength()) : Bytes();
}

// Repeatable test data: byte i is seed + 7 * i modulo 256, so StoredPattern(3) is 1, 8, 15. Tests
// call it again with the same arguments to get the expected value instead of keeping a copy.
Bytes StoredPattern(size_t length, uint8_t seed = 1)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + 7 * i);
    return bytes;
}

// Copies length bytes from offset, or everything to the end when length is left out. The range
// must lie within the bytes, as it is not checked here.
Bytes Slice(const Bytes& bytes, size_t offset, size_t length = std::string::npos)
{
    const size_t end = length == std::string::npos ? bytes.size() : offset + length;
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// One generated RSA key pair for the whole program: generation is the slow step.
const std::shared_ptr<CryptoKeyRSA>& RsaPair()
{
    static const auto key = std::make_shared<CryptoKeyRSA>(true);
    return key;
}

std::shared_ptr<CryptoKeyRSA> RsaPublic()
{
    // The exported encryption key holds just the public part, so the key rebuilt from it can
    // encrypt but not decrypt.
    return std::make_shared<CryptoKeyRSA>(RsaPair()->ExportEncryptionKey());
}

Bytes AesKeyBytes(const CryptoKeyAES& key) { return Bytes(key.GetKeyBytes(), key.GetKeyBytes() + key.GetKeyLength()); }

// Raw Crypto++ AES-CBC with PKCS #7 padding.
Bytes RawCbc(bool encrypt, const Bytes& key, const uint8_t* iv, const Bytes& data)
{
    // The source pumps all its data in the constructor and owns the filter and sink given to it,
    // so out is complete when the statement ends. When decrypting, bad padding leaves as a
    // Crypto++ exception.
    std::string out;
    if (encrypt) {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.data(), key.size(), iv);
        CryptoPP::StringSource(data.data(), data.size(), true,
                               new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out)));
    } else {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key.data(), key.size(), iv);
        CryptoPP::StringSource(data.data(), data.size(), true,
                               new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out)));
    }
    return Bytes(out.begin(), out.end());
}

// PBKDF2-HMAC-SHA-512 over the SHA-512 digest of the password's UTF-8 bytes, as the password key
// defines its derivation.
Bytes RawPasswordKey(const std::string& utf8, const Bytes& salt, size_t length, unsigned iterations)
{
    uint8_t digest[CryptoPP::SHA512::DIGESTSIZE];
    CryptoPP::SHA512().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size());
    Bytes key(length);
    // The last 0 sets no time limit, so the iteration count alone decides the work. A count of 0
    // is derived as 1, which the case with 0 iterations in the header depends on.
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512>().DeriveKey(key.data(), key.size(), 0, digest, sizeof digest,
                                                              salt.data(), salt.size(), std::max(iterations, 1u), 0);
    return key;
}

// Low byte first: 2048 is 0x0800 and is written as 00 08.
void PutU16(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// A password cipher text with every header field chosen, made without our classes.
Bytes RawPasswordForm(const std::string& password, uint16_t headerSize, uint16_t iterations, uint16_t keyLength,
                      const Bytes& salt, const Bytes& plain)
{
    Bytes out;
    PutU16(out, headerSize);
    PutU16(out, iterations);
    PutU16(out, keyLength);
    PutU16(out, static_cast<uint16_t>(salt.size()));
    // The four fields take 8 bytes, and a larger headerSize adds filler that a reader has to skip:
    // 12 gives four bytes of 0xee before the salt. A size below 8 would cut the fields off.
    out.resize(headerSize, 0xee);
    out.insert(out.end(), salt.begin(), salt.end());
    // The IV is fixed, so the same arguments give the same cipher text on every run.
    const Bytes iv = StoredPattern(16, 0x40);
    const Bytes body = RawCbc(true, RawPasswordKey(password, salt, keyLength, iterations), iv.data(), plain);
    out.insert(out.end(), iv.begin(), iv.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Builds a private key from the modulus and the private exponent; Crypto++ works out the primes
// from these and the public exponent. That exponent is fixed at 65537, so the pair must have been
// made with it.
CryptoPP::InvertibleRSAFunction RawPrivateKey(const CryptoPP::Integer& n, const CryptoPP::Integer& d)
{
    CryptoPP::InvertibleRSAFunction key;
    key.Initialize(n, CryptoPP::Integer(65537L), d);
    return key;
}

// Decrypts RSA-OAEP-SHA-1 blocks of the modulus length one by one with a decryptor of its own.
Bytes RawOaepDecrypt(const CryptoPP::InvertibleRSAFunction& key, const Bytes& blocks)
{
    CryptoPP::AutoSeededRandomPool rng;
    const CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(key);
    // The block length follows from the key: 256 bytes for a 2048-bit modulus, 128 for a 1024-bit
    // one.
    const size_t k = decryptor.FixedCiphertextLength();
    EXPECT_EQ(blocks.size() % k, 0u);
    Bytes plain;
    for (size_t offset = 0; offset + k <= blocks.size(); offset += k) {
        Bytes piece(decryptor.FixedMaxPlaintextLength());
        const auto result = decryptor.Decrypt(rng, blocks.data() + offset, k, piece.data());
        EXPECT_TRUE(result.isValidCoding);
        // The piece has room for the longest plain text, but a short last block fills less of it,
        // so only messageLength bytes are kept.
        plain.insert(plain.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(result.messageLength));
    }
    return plain;
}

// A fresh fixture is built for each test, so each one has its own random AES key.
class CipherStoredDataTest : public ::testing::Test {
protected:
    // SetCurrent changes a setting that outlives the test, so the default is restored here even
    // when an assertion has ended the test early.
    void TearDown() override { rdhelper::StoredBytesKey::SetCurrent(rdhelper::StoredBytesKey()); }

    const std::shared_ptr<CryptoKeyAES> aes = std::make_shared<CryptoKeyAES>(false);
    const std::shared_ptr<CryptoKeyPassword> password = std::make_shared<CryptoKeyPassword>(L"pass\u00e4word");
    // The UTF-8 form of the wide password above, for the raw derivation. U+00E4 becomes c3 a4, and
    // the hex escape ends by itself because w is not a hex digit.
    const std::string passwordUtf8 = "pass\xc3\xa4word";
};

} // namespace

TEST_F(CipherStoredDataTest, OutputSizes)
{
    CipherAESCBC cbc(aes);
    CipherPassword pass(password);
    CipherRSA rsa(RsaPair());
    CipherRSA master(std::make_shared<StoredDataMasterKey>(0));
    StoredDataCipherLegacy legacy(std::make_shared<StoredDataKeyLegacy>(0));
    // The sizes follow from each layout. CBC is a 16-byte IV plus padded blocks, and padding adds
    // a whole block at 16 bytes, giving 48. The password form puts 24 bytes of header and salt
    // before that. RSA takes 214 bytes per 256-byte block and a master key 86 per 128, as OAEP
    // with SHA-1 costs 42 bytes, so 529 bytes need 7 blocks or 896 bytes. The legacy form adds no
    // IV and pads only to the next multiple of 16.
    const struct {
        const char* form;
        Cipher& cipher;
        size_t plain;
        size_t stored;
    } cases[] = {
        {"cbc", cbc, 0, 0},           {"cbc", cbc, 1, 32},          {"cbc", cbc, 15, 32},
        {"cbc", cbc, 16, 48},         {"password", pass, 0, 24},    {"password", pass, 1, 56},
        {"password", pass, 16, 72},   {"rsa", rsa, 0, 0},           {"rsa", rsa, 1, 256},
        {"rsa", rsa, 214, 256},       {"rsa", rsa, 215, 512},       {"master", master, 86, 128},
        {"master", master, 87, 256},  {"master", master, 529, 896}, {"legacy", legacy, 0, 0},
        {"legacy", legacy, 5, 16},    {"legacy", legacy, 16, 16},   {"legacy", legacy, 17, 32},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.cipher.Encrypt(Buffer(StoredPattern(c.plain))).GetLength(), c.stored) << c.form << " " << c.plain;
}

TEST_F(CipherStoredDataTest, RoundTripsAndLeavesTheInputAlone)
{
    CipherAESCBC cbc(aes);
    CipherPassword pass(password);
    CipherRSA rsa(RsaPair());
    for (Cipher* cipher : std::initializer_list<Cipher*>{&cbc, &pass, &rsa}) {
        // The lengths sit on both sides of the limits: 15, 16 and 17 around an AES block, 214 and
        // 215 where RSA goes from one block to two.
        for (size_t length : {1, 15, 16, 17, 214, 215, 1000}) {
            const ByteBuffer plain = Buffer(StoredPattern(length));
            const ByteBuffer stored = cipher->Encrypt(plain);
            EXPECT_EQ(plain, Buffer(StoredPattern(length)));
            EXPECT_EQ(cipher->Decrypt(stored), plain) << length;
            // Fresh IV, salt or OAEP seed every time.
            EXPECT_NE(cipher->Encrypt(plain), stored) << length;
        }
    }
    // Empty input opens to empty output for these two. The password cipher is left out because it
    // refuses an empty cipher text.
    EXPECT_TRUE(cbc.Decrypt(ByteBuffer()).IsEmpty());
    EXPECT_TRUE(rsa.Decrypt(ByteBuffer()).IsEmpty());
}

TEST_F(CipherStoredDataTest, AesCbcFormIsRawCbcWithTheIvInFront)
{
    const Bytes key = AesKeyBytes(*aes);
    const Bytes plain = StoredPattern(40);
    const Bytes stored = ToBytes(CipherAESCBC(aes).Encrypt(Buffer(plain)));
    // The first 16 stored bytes serve as the IV and the rest as the body: 40 plain bytes are
    // padded to 48, making 64 in all.
    EXPECT_EQ(RawCbc(false, key, stored.data(), Slice(stored, 16)), plain);

    // The other direction: a cipher text put together by hand must open in the class. The body is
    // computed before it is appended, while made still holds the IV alone.
    Bytes made = StoredPattern(16, 0x90);
    const Bytes body = RawCbc(true, key, made.data(), plain);
    made.insert(made.end(), body.begin(), body.end());
    EXPECT_EQ(ToBytes(CipherAESCBC(aes).Decrypt(Buffer(made))), plain);

    // The raw-key operations take the three AES key lengths; other lengths fail in the library.
    CipherAESCBC cbc(aes);
    for (size_t length : {16, 24, 32}) {
        const ByteBuffer rawKey = Buffer(StoredPattern(length, 0x33));
        const Bytes out = ToBytes(cbc.EncryptWithKey(Buffer(plain), rawKey));
        EXPECT_EQ(RawCbc(false, ToBytes(rawKey), out.data(), Slice(out, 16)), plain) << length;
        EXPECT_EQ(ToBytes(cbc.DecryptWithKey(Buffer(out), rawKey)), plain) << length;
    }
    // The error here is the library's own exception type, not a CryptoException, so a handler for
    // the latter does not see it.
    EXPECT_THROW(cbc.EncryptWithKey(Buffer(plain), Buffer(StoredPattern(20))), CryptoPP::InvalidKeyLength);
    // 48 bytes are an IV and two whole blocks, so the length of the cipher text is no reason to
    // fail and the 20-byte key is.
    EXPECT_THROW(cbc.DecryptWithKey(Buffer(StoredPattern(48)), Buffer(StoredPattern(20))), CryptoPP::InvalidKeyLength);
}

TEST_F(CipherStoredDataTest, AesCbcRefusesBadCipherTexts)
{
    CipherAESCBC cbc(aes);
    const std::string padding = "StoredDataCipherAES: Invalid Ciphertext, error: \"StreamTransformationFilter: "
                                "invalid PKCS #7 block padding found\"";
    // An IV and one block, 32 bytes, are the least accepted. 16 and 31 fall below that; 33 is long
    // enough and fails the second check, for whole blocks.
    EXPECT_EQ(CryptoFailureOf([&] { cbc.Decrypt(Buffer(StoredPattern(16))); }),
              Failure("StoredDataCipherAES: Invalid Ciphertext, ciphertext too short", 2));
    EXPECT_EQ(CryptoFailureOf([&] { cbc.Decrypt(Buffer(StoredPattern(31))); }),
              Failure("StoredDataCipherAES: Invalid Ciphertext, ciphertext too short", 2));
    EXPECT_EQ(CryptoFailureOf([&] { cbc.Decrypt(Buffer(StoredPattern(33))); }),
              Failure("StoredDataCipherAES: Invalid Ciphertext length, not multiple of blocksize : 33", 2));

    // A wrong key breaks the padding as a rule; by chance the padding can stay valid and the bytes
    // come out wrong without an error.
    const Bytes plain = StoredPattern(20);
    // Random bytes end in valid padding about once in 256 times, so a demand for 16 refusals would
    // fail now and then. More than 8 leaves ample room for chance.
    int refused = 0;
    for (int i = 0; i < 16; ++i) {
        const ByteBuffer stored = cbc.Encrypt(Buffer(plain));
        CipherAESCBC other(std::make_shared<CryptoKeyAES>(false));
        try {
            EXPECT_NE(ToBytes(other.Decrypt(stored)), plain);
        } catch (const CryptoException& error) {
            EXPECT_EQ(Failure(error.what(), error.Code()), Failure(padding, 2));
            ++refused;
        }
    }
    EXPECT_GT(refused, 8);

    // No integrity: a changed IV byte changes the same plain byte, a changed last block the padding.
    Bytes stored = ToBytes(cbc.Encrypt(Buffer(plain)));
    // CBC XORs the IV into the first plain block after decryption, so flipping bits in IV byte 3
    // flips the same bits in plain byte 3 and nothing else.
    stored[3] ^= 0x5a;
    Bytes expected = plain;
    expected[3] ^= 0x5a;
    EXPECT_EQ(ToBytes(cbc.Decrypt(Buffer(stored))), expected);
    stored = ToBytes(cbc.Encrypt(Buffer(StoredPattern(16))));
    // 16 plain bytes are stored as the IV, a data block at 16 and a padding block at 32. Byte 31
    // is XORed into the last padding byte, turning 0x10 into 0x11, which is more than a block and
    // so invalid.
    stored[31] ^= 0x01;
    EXPECT_EQ(CryptoFailureOf([&] { cbc.Decrypt(Buffer(stored)); }), Failure(padding, 2));
}

TEST_F(CipherStoredDataTest, PasswordFormCarriesHeaderAndSalt)
{
    CipherPassword pass(password);
    const Bytes plain = StoredPattern(33);
    const Bytes stored = ToBytes(pass.Encrypt(Buffer(plain)));
    // 8 bytes of header and 16 of salt, then the IV and 33 bytes padded to 48.
    ASSERT_EQ(stored.size(), 24u + 64u);
    // Four 16-bit fields, low byte first: header size 8, iterations 2048, key length 16, salt
    // length 16.
    EXPECT_EQ(Slice(stored, 0, 8), (Bytes{0x08, 0x00, 0x00, 0x08, 0x10, 0x00, 0x10, 0x00}));
    // Independent: the salt and 2048 iterations give the AES key of the CBC form behind them.
    const Bytes key = RawPasswordKey(passwordUtf8, Slice(stored, 8, 16), 16, 2048);
    // The IV starts at 24, straight after the salt, and the body at 40.
    EXPECT_EQ(RawCbc(false, key, stored.data() + 24, Slice(stored, 40)), plain);

    const Bytes empty = ToBytes(pass.Encrypt(ByteBuffer()));
    ASSERT_EQ(empty.size(), 24u);
    EXPECT_EQ(Slice(empty, 0, 8), Slice(stored, 0, 8));
    // An empty plain text is stored as header and salt alone, without IV or body, and even then
    // the salt is drawn anew.
    EXPECT_NE(Slice(empty, 8), Slice(stored, 8, 16));
}

TEST_F(CipherStoredDataTest, PasswordReaderTakesItsParametersFromTheHeader)
{
    CipherPassword pass(password);
    const Bytes plain = StoredPattern(21);
    const struct {
        uint16_t headerSize;
        uint16_t iterations;
        uint16_t keyLength;
        // Besides the usual layout these cover a single iteration, a longer header with a 4-byte
        // salt, and an iteration count of 0 with no salt at all. The key lengths 16, 24 and 32 all
        // occur.
        size_t saltLength;
    } cases[] = {{8, 1000, 16, 16}, {8, 1, 32, 16}, {12, 2048, 24, 4}, {8, 0, 16, 0}};
    for (const auto& c : cases) {
        const Bytes stored =
            RawPasswordForm(passwordUtf8, c.headerSize, c.iterations, c.keyLength, StoredPattern(c.saltLength, 9), plain);
        EXPECT_EQ(ToBytes(pass.Decrypt(Buffer(stored))), plain) << c.iterations << " " << c.keyLength;
    }
    // The count named in the header is the one used: a key derived with 1000 iterations does not
    // come out of a header that names 2048.
    Bytes relabelled = RawPasswordForm(passwordUtf8, 8, 1000, 16, StoredPattern(16, 9), plain);
    // Bytes 2 and 3 hold the iterations: 1000 is e8 03, and 00 08 makes it 2048.
    relabelled[2] = 0x00;
    relabelled[3] = 0x08;
    ByteBuffer result;
    const Failure failure = CryptoFailureOf([&] { result = pass.Decrypt(Buffer(relabelled)); });
    // The wrong key normally breaks the padding, which gives code 2. Should the padding come out
    // valid, the bytes must still differ from the plain text.
    EXPECT_TRUE(failure.second == 2 || ToBytes(result) != plain) << failure.first;
}

TEST_F(CipherStoredDataTest, PasswordRefusesBadCipherTexts)
{
    CipherPassword pass(password);
    // 7 bytes cannot hold the 8-byte header, which is checked before any field is read.
    EXPECT_EQ(CryptoFailureOf([&] { pass.Decrypt(Buffer(StoredPattern(7))); }),
              Failure("StoredDataCipherPassword::Decrypt: invalid ciphertext", 2));
    EXPECT_EQ(CryptoFailureOf([&] { pass.Decrypt(ByteBuffer()); }),
              Failure("StoredDataCipherPassword::Decrypt: invalid ciphertext", 2));
    // Encrypting nothing yields just the 24 bytes of header and salt, and the reader wants data
    // behind them. An empty plain text therefore does not come back from this form.
    EXPECT_EQ(CryptoFailureOf([&] { pass.Decrypt(pass.Encrypt(ByteBuffer())); }),
              Failure("StoredDataCipherPassword::Decrypt: invalid ciphertext (too small)", 2));
    // Salt length 0xffff: the header claims more than there is.
    Bytes stored = ToBytes(pass.Encrypt(Buffer(StoredPattern(5))));
    // Bytes 6 and 7 are the salt length, now 65535 in a cipher text of 56 bytes.
    stored[6] = stored[7] = 0xff;
    EXPECT_EQ(CryptoFailureOf([&] { pass.Decrypt(Buffer(stored)); }),
              Failure("StoredDataCipherPassword::Decrypt: invalid ciphertext (too small)", 2));

    // Key lengths: 0 is the derivation's own error, one AES does not take is refused before it.
    stored = ToBytes(pass.Encrypt(Buffer(StoredPattern(5))));
    // Byte 4 is the low half of the key length, whose high half is already 0, so this sets the
    // whole field; 20 is set the same way below.
    stored[4] = 0;
    EXPECT_EQ(CryptoFailureOf([&] { pass.Decrypt(Buffer(stored)); }),
              Failure("StoredDataKeyPassword:: invalid requested keylength", 2));
    stored[4] = 20;
    EXPECT_EQ(CryptoFailureOf([&] { pass.Decrypt(Buffer(stored)); }),
              Failure("StoredDataCipherPassword::Decrypt: invalid ciphertext (key length 20)", 2));

    // The CBC form behind the salt is checked as the AES-CBC cipher checks it.
    stored = ToBytes(pass.Encrypt(Buffer(StoredPattern(5))));
    // Keeps header, salt and IV but no cipher block.
    stored.resize(24 + 16);
    EXPECT_EQ(CryptoFailureOf([&] { pass.Decrypt(Buffer(stored)); }),
              Failure("StoredDataCipherAES: Invalid Ciphertext, ciphertext too short", 2));

    // Another password or a changed salt gives another key: refused as a rule, never the plain text.
    const Bytes plain = StoredPattern(30);
    // Variant 0 reads with a password that differs in one letter; variant 1 keeps the password and
    // flips a bit in salt byte i, which lies at offset 8 + i.
    for (int variant = 0; variant < 2; ++variant) {
        int refused = 0;
        for (int i = 0; i < 4; ++i) {
            stored = ToBytes(pass.Encrypt(Buffer(plain)));
            if (variant == 1)
                stored[8 + i] ^= 0x80;
            CipherPassword reader(variant == 0 ? std::make_shared<CryptoKeyPassword>(L"passaword") : password);
            // The inner check covers a decryption that raises no error, so each try ends in either
            // a refusal or bytes other than the plain text.
            const Failure failure = CryptoFailureOf([&] { EXPECT_NE(ToBytes(reader.Decrypt(Buffer(stored))), plain); });
            if (failure.second == 2 && StartsWith(failure.first, "StoredDataCipherAES: Invalid Ciphertext, error: "))
                ++refused;
        }
        // Valid padding can turn up by chance, so half of the four tries is enough. The prefix
        // tested above leaves out refusals for a wrong length.
        EXPECT_GE(refused, 2) << variant;
    }
}

TEST_F(CipherStoredDataTest, RsaBlocksAreOaepSha1)
{
    const auto& pair = RsaPair();
    const auto& privateKey = *pair->GetPrivateKey();
    // A separate key object built from the three numbers, so that the check below uses Crypto++
    // and none of the cipher's code.
    const CryptoPP::InvertibleRSAFunction raw = [&] {
        CryptoPP::InvertibleRSAFunction key;
        key.Initialize(privateKey.GetModulus(), privateKey.GetPublicExponent(), privateKey.GetPrivateExponent());
        return key;
    }();
    const Bytes plain = StoredPattern(500);
    // Encrypting needs the public part only.
    const Bytes stored = ToBytes(CipherRSA(RsaPublic()).Encrypt(Buffer(plain)));
    // 500 bytes split into 214, 214 and 72, one block each.
    ASSERT_EQ(stored.size(), 3u * 256u);
    EXPECT_EQ(RawOaepDecrypt(raw, stored), plain);

    // Blocks made by an encryptor of its own, the last one short, read back in order.
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSAFunction publicKey;
    publicKey.Initialize(raw.GetModulus(), raw.GetPublicExponent());
    const CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(publicKey);
    ASSERT_EQ(encryptor.FixedMaxPlaintextLength(), 214u);
    Bytes made;
    for (size_t offset = 0; offset < plain.size(); offset += 214) {
        Bytes block(256);
        // The last piece is what remains, 72 bytes; OAEP records its length, so it needs no
        // padding from the caller.
        const size_t piece = std::min<size_t>(214, plain.size() - offset);
        encryptor.Encrypt(rng, plain.data() + offset, piece, block.data());
        made.insert(made.end(), block.begin(), block.end());
    }
    EXPECT_EQ(ToBytes(CipherRSA(pair).Decrypt(Buffer(made))), plain);
}

TEST_F(CipherStoredDataTest, RsaRefusesToDecryptWithoutThePrivatePart)
{
    const Bytes stored = ToBytes(CipherRSA(RsaPair()).Encrypt(Buffer(StoredPattern(10))));
    const Failure noPrivate("StoredDataCipherRSA: key is not decryption key!", 3);
    // A pair reduced to its public part and a built-in master key both lack the private exponent.
    for (const KeyPtr& key : {KeyPtr(RsaPublic()), KeyPtr(std::make_shared<StoredDataMasterKey>(1))}) {
        CipherRSA rsa(key);
        EXPECT_EQ(CryptoFailureOf([&] { rsa.Decrypt(Buffer(stored)); }), noPrivate);
        // The key is checked before the data: even an empty cipher text is refused here, though it
        // opens to nothing with a full pair.
        EXPECT_EQ(CryptoFailureOf([&] { rsa.Decrypt(ByteBuffer()); }), noPrivate);
    }
}

TEST_F(CipherStoredDataTest, RsaRefusesBadCipherTexts)
{
    CipherRSA rsa(RsaPair());
    // 300 bytes make two blocks, 512 bytes, so the damage below can hit the second block while the
    // first stays intact.
    const Bytes stored = ToBytes(rsa.Encrypt(Buffer(StoredPattern(300))));
    const std::string prefix = "StoredDataCipherRSA: Invalid Ciphertext, error: \"";
    Bytes flipped = stored;
    // Offset 300 is byte 44 of the second block; one changed bit must fail the whole decryption.
    flipped[300] ^= 0x01;
    Bytes shortLast = stored;
    shortLast.resize(256 + 100);
    // The master key's block has 128 bytes, so this text is foreign in its key and also too short
    // for a 256-byte block.
    const Bytes otherKey = ToBytes(CipherRSA(std::make_shared<StoredDataMasterKey>(0)).Encrypt(Buffer(StoredPattern(10))));
    const Bytes all0xff(256, 0xff);  // above the modulus
    for (const Bytes* bad : std::initializer_list<const Bytes*>{&flipped, &shortLast, &otherKey, &all0xff}) {
        const Failure failure = CryptoFailureOf([&] { rsa.Decrypt(Buffer(*bad)); });
        EXPECT_EQ(failure.second, 2) << failure.first;
        EXPECT_TRUE(StartsWith(failure.first, prefix)) << failure.first;
        // The library's own text stands between the quotes. It differs from case to case, so only
        // the frame around it is compared.
        EXPECT_EQ(failure.first.back(), '"') << failure.first;
    }
}

TEST_F(CipherStoredDataTest, KeysWrappedToAMasterKeyComeBackWithItsPrivateHalf)
{
    // A full packed 2048-bit pair, the largest thing wrapped to a master key.
    const Bytes packed = ToBytes(RsaPair()->ExportFullKey());
    for (uint32_t index : {0u, 1u}) {
        const auto& pair = rdtest::StoredDataMasterKeyPairs[index];
        // The test support holds the private halves that the master key objects lack, so what they
        // wrap can be opened here.
        const auto privateHalf =
            RawPrivateKey(CryptoPP::Integer(pair.modulus), CryptoPP::Integer(pair.privateExponent));
        CipherRSA master(std::make_shared<StoredDataMasterKey>(index));
        const Bytes wrapped = ToBytes(master.Encrypt(Buffer(packed)));
        // Rounds up to whole blocks: each 86 plain bytes or part of them take 128 stored ones.
        EXPECT_EQ(wrapped.size(), (packed.size() + 85) / 86 * 128);
        const Bytes recovered = RawOaepDecrypt(privateHalf, wrapped);
        EXPECT_EQ(recovered, packed);
        // Importing the recovered bytes and exporting them again must give the same packing, so
        // the private part has survived too.
        EXPECT_EQ(ToBytes(CryptoKeyRSA(Buffer(recovered)).ExportFullKey()), packed);

        // 529 bytes fill six blocks of 86 and leave 13 for the seventh.
        const Bytes exact = ToBytes(master.Encrypt(Buffer(StoredPattern(529))));
        EXPECT_EQ(exact.size(), 896u);
        EXPECT_EQ(RawOaepDecrypt(privateHalf, exact), StoredPattern(529));
    }
}

TEST_F(CipherStoredDataTest, LegacyFormIsZeroPaddedCbcWithTheStoredBytesIv)
{
    const rdhelper::StoredBytesKey material;
    const Bytes key0(material.Key().begin(), material.Key().end());
    // A value other than 0 replaces the front of the key: 7 as four bytes, low byte first,
    // followed by the first 12 bytes of the stored key, 16 in all. The value 0 leaves the stored
    // key as it is.
    Bytes key7 = {0x07, 0x00, 0x00, 0x00};
    key7.insert(key7.end(), key0.begin(), key0.begin() + 12);

    const Bytes plain = StoredPattern(5);
    Bytes padded = plain;
    padded.resize(16, 0);
    for (const auto& [value, key] : {std::pair{0u, key0}, std::pair{7u, key7}}) {
        StoredDataCipherLegacy legacy(std::make_shared<StoredDataKeyLegacy>(value));
        const Bytes stored = ToBytes(legacy.Encrypt(Buffer(plain)));
        ASSERT_EQ(stored.size(), 16u);
        // The fixed IV: the same plain text gives the same bytes.
        EXPECT_EQ(ToBytes(legacy.Encrypt(Buffer(plain))), stored);
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption raw(key.data(), key.size(), material.Iv().data());
        Bytes expected(16);
        // The raw mode adds no padding, so it is given the 16 bytes already filled up with zeros.
        raw.ProcessData(expected.data(), padded.data(), 16);
        EXPECT_EQ(stored, expected) << value;
        // Back as 16 bytes, the 11 of padding zero.
        EXPECT_EQ(ToBytes(legacy.Decrypt(Buffer(stored))), padded);
    }
    StoredDataCipherLegacy legacy(std::make_shared<StoredDataKeyLegacy>(0));
    EXPECT_TRUE(legacy.Decrypt(ByteBuffer()).IsEmpty());
    // Whole blocks get no padding, so 32 bytes return unchanged.
    EXPECT_EQ(ToBytes(legacy.Decrypt(legacy.Encrypt(Buffer(StoredPattern(32))))), StoredPattern(32));
    for (size_t length : {1, 15, 17, 33}) {
        EXPECT_EQ(CryptoFailureOf([&] { legacy.Decrypt(Buffer(StoredPattern(length))); }),
                  Failure("StoredDataCipherLegacy: Invalid Ciphertext length, not multiple of blocksize : " +
                              std::to_string(length),
                          2));
    }
}

TEST_F(CipherStoredDataTest, LegacyCipherFollowsTheStoredBytesSettings)
{
    const Bytes plain = StoredPattern(16);
    // Made before the settings change, as the reference for the comparison below.
    const Bytes shipped =
        ToBytes(StoredDataCipherLegacy(std::make_shared<StoredDataKeyLegacy>(0)).Encrypt(Buffer(plain)));
    rdhelper::StoredBytesKey replaced;
    const rdhelper::ByteArrayTuple same(16, std::shared_ptr<uint8_t[]>(new uint8_t[16]));
    // The key is copied over unchanged and just the IV is new, so a different cipher text can only
    // come from the IV.
    std::copy(replaced.Key().begin(), replaced.Key().end(), same.data.get());
    const rdhelper::ByteArrayTuple iv(16, std::shared_ptr<uint8_t[]>(new uint8_t[16]()));
    ASSERT_TRUE(replaced.SetKeyAndIv(same, iv));
    // The replacement must be in force before the new key and cipher are built, so that whatever
    // they read at construction is already the new setting.
    rdhelper::StoredBytesKey::SetCurrent(replaced);
    StoredDataCipherLegacy legacy(std::make_shared<StoredDataKeyLegacy>(0));
    const Bytes withZeroIv = ToBytes(legacy.Encrypt(Buffer(plain)));
    EXPECT_NE(withZeroIv, shipped);
    EXPECT_EQ(ToBytes(legacy.Decrypt(Buffer(withZeroIv))), plain);
}

TEST_F(CipherStoredDataTest, CiphersCheckTheirKeyKind)
{
    const KeyPtr mac = std::make_shared<CryptoKeyMAC>(Buffer(StoredPattern(32)));
    const KeyPtr legacyKey = std::make_shared<StoredDataKeyLegacy>(0);
    // Each make function only constructs the cipher, so the refusal has to come from the
    // constructor. A null key gets the same text and code 6 as a key of the wrong kind.
    const struct {
        std::function<void(const KeyPtr&)> make;
        std::vector<KeyPtr> refused;
        std::string text;
    } cases[] = {
        {[](const KeyPtr& k) { CipherAESCBC c(k); }, {password, RsaPair(), mac, nullptr},
         "StoredDataCipherAES: Non AES key in AES crypto"},
        {[](const KeyPtr& k) { CipherPassword c(k); }, {aes, legacyKey, mac, nullptr},
         "StoredDataCipherPassword: Non Password key in Password crypto"},
        {[](const KeyPtr& k) { CipherRSA c(k); }, {aes, password, legacyKey, mac, nullptr},
         "StoredDataCipherRSA: Non RSA key in RSA crypto"},
        {[](const KeyPtr& k) { StoredDataCipherLegacy c(k); }, {aes, password, RsaPair(), mac, nullptr},
         "StoredDataCipherLegacy: Non Legacy key in Legacy crypto"},
    };
    for (const auto& c : cases)
        for (const KeyPtr& key : c.refused)
            EXPECT_EQ(CryptoFailureOf([&] { c.make(key); }), Failure(c.text, 6)) << (key ? key->GetKeyType() : 0);
}

namespace {

// A key of a type that no key class carries.
class KeyOfType : public CryptoKey {
public:
    explicit KeyOfType(uint32_t type) : CryptoKey(type, false) {}
    ByteBuffer ExportFullKey() const override { return {}; }
    ByteBuffer ExportEncryptionKey() const override { return {}; }
};

// True when CreateCipher gives exactly the class Expected. typeid looks at the object behind the
// base reference and, unlike a dynamic_cast, does not accept a class derived from Expected.
template <class Expected>
bool Makes(const KeyPtr& key, uint32_t mode)
{
    const auto cipher = CreateCipher(key, mode);
    if (!cipher)
        return false;
    const auto& made = *cipher;
    return typeid(made) == typeid(Expected);
}

} // namespace

TEST_F(CipherStoredDataTest, CreateCipherChoosesByKeyTypeAndMode)
{
    const KeyPtr master = std::make_shared<StoredDataMasterKey>(0);
    // These mode numbers are not the factory identifiers: here 2, 3 and 4 mean CCM, EAX and GCM,
    // while CreateCipherFactory takes 1 for EAX, 2 for CCM and 3 for GCM.
    EXPECT_TRUE(Makes<CipherAESCBC>(aes, 1));
    EXPECT_TRUE(Makes<CipherAESCCM>(aes, 2));
    EXPECT_TRUE(Makes<CipherAESEAX>(aes, 3));
    EXPECT_TRUE(Makes<CipherAESGCM>(aes, 4));
    // The mode counts for AES keys only.
    for (uint32_t mode : {0u, 1u, 4u, 5u}) {
        EXPECT_TRUE(Makes<CipherPassword>(password, mode));
        EXPECT_TRUE(Makes<StoredDataCipherLegacy>(std::make_shared<StoredDataKeyLegacy>(3), mode));
        EXPECT_TRUE(Makes<CipherRSA>(RsaPair(), mode));
        EXPECT_TRUE(Makes<CipherRSA>(master, mode));
    }

    const Failure unknownMode("CreateCipher: Unknown BlockCipherMode", 3);
    const Failure unknownType("CreateCipher: Unknown KeyType", 3);
    for (uint32_t mode : {0u, 5u, 0xffffffffu})
        EXPECT_EQ(CryptoFailureOf([&] { CreateCipher(aes, mode); }), unknownMode) << mode;
    // A null key is reported as an unknown type as well, and does not crash the call.
    for (const KeyPtr& key : {KeyPtr(std::make_shared<CryptoKeyMAC>(Buffer(StoredPattern(16)))),
                              KeyPtr(std::make_shared<KeyOfType>(0)), KeyPtr(std::make_shared<KeyOfType>(8)), KeyPtr()})
        EXPECT_EQ(CryptoFailureOf([&] { CreateCipher(key, 1); }), unknownType);
    // Type 6 goes the AES way, whose ciphers take AES key objects only.
    const KeyPtr six = std::make_shared<KeyOfType>(6);
    // The mode is judged before the key object: with the unknown mode 5 the error is about the
    // mode, and only with a valid mode does the AES cipher get to refuse the key.
    EXPECT_EQ(CryptoFailureOf([&] { CreateCipher(six, 5); }), unknownMode);
    EXPECT_EQ(CryptoFailureOf([&] { CreateCipher(six, 1); }),
              Failure("StoredDataCipherAES: Non AES key in AES crypto", 6));
}

TEST_F(CipherStoredDataTest, CreateCipherAuthenticatedModesRoundTrip)
{
    for (uint32_t mode : {2u, 3u, 4u}) {
        const auto cipher = CreateCipher(aes, mode);
        const ByteBuffer plain = Buffer(StoredPattern(100));
        EXPECT_EQ(cipher->Decrypt(cipher->Encrypt(plain)), plain) << mode;
        // A second cipher object with the same key opens the text, so nothing needed for
        // decryption stays behind in the object that encrypted it.
        EXPECT_EQ(CreateCipher(aes, mode)->Decrypt(cipher->Encrypt(plain)), plain) << mode;
    }
}
