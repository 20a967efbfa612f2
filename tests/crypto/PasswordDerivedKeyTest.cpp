/*
 * Checks PBKDF2 with HMAC-SHA-1 against known vectors, then the two functions that derive a key
 * from text or bytes with a numbered salt. Their length argument works both ways: 0 asks for the
 * default of 32 bytes and receives that number, while another value is kept. Text gives the same
 * key as its UTF-16LE bytes, and one derived key can serve as the password of the next derivation.
 */
#include "crypto/PasswordDerivedKey.h"

#include "support/HexBytes.h"

#include <gtest/gtest.h>

using namespace rdencrypt;
using rdhelper::ByteArrayTuple;
using rdtest::NormalHex;
using rdtest::ToHex;

TEST(PasswordDerivedKey, Rfc6070Vectors)
{
    const struct {
        // Strings with an explicit length are needed because one vector has a NUL inside both
        // password and salt.
        std::string password;
        std::string salt;
        uint32_t iterations;
        const char* key;
    } cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        // The expected hex also sets the key length asked for: 50 digits ask for 25 bytes, which
        // takes a second 20-byte SHA-1 block.
        const ByteArrayTuple key =
            Pbkdf2HmacSha1(reinterpret_cast<const uint8_t*>(c.password.data()), c.password.size(),
                           reinterpret_cast<const uint8_t*>(c.salt.data()), c.salt.size(), c.iterations,
                           uint32_t(std::string(c.key).size() / 2));
        EXPECT_EQ(ToHex(key), NormalHex(c.key)) << c.password << " " << c.iterations;
    }
}

// Expected keys computed once with Python's hashlib.pbkdf2_hmac("sha1", password, salt, 1000,
// length), salt = hashlib.sha1(struct.pack("<I", number)).digest(), the text as UTF-16LE.
TEST(PasswordDerivedKey, SaltNumberAndPasswordFormsMatchAnIndependentComputation)
{
    // Characters outside ASCII make a wrong text encoding show up as a different key.
    const std::wstring password = L"Passwort-\u00e4\u20ac";

    ByteArrayTuple key;
    uint32_t length = 0;
    DeriveKeyFromText(password, 1, key, length);
    EXPECT_EQ(length, 32u);
    EXPECT_EQ(ToHex(key), NormalHex("49c8bb87be814cf0023ee38f0f0a2deae6fd9130309861fcef85b057337d6da7"));

    ByteArrayTuple shorter;
    uint32_t shortLength = 20;
    // The four bytes of this salt number all differ, so packing them in the wrong order would
    // change the key.
    DeriveKeyFromText(password, 0x12345678, shorter, shortLength);
    EXPECT_EQ(shortLength, 20u);
    EXPECT_EQ(ToHex(shorter), NormalHex("04f1f327f70c6b8bf8b4f5e65fa01df80ec52cc4"));

    // The chained form: the first key is the password of the second derivation.
    ByteArrayTuple chained;
    uint32_t chainedLength = 40;
    DeriveKeyFromBytes(key, 0xfffffffe, chained, chainedLength);
    EXPECT_EQ(ToHex(chained), NormalHex("634c2ccd5acdb9ce63b90854473a4f6c3ebf71724360fb0dba2e9e440f839d5c"
                                        "cc4b07203765bd0a"));

    ByteArrayTuple empty;
    uint32_t emptyLength = 0;
    // An empty password is accepted here and still yields a full default-length key.
    DeriveKeyFromBytes(ByteArrayTuple(), 7, empty, emptyLength);
    EXPECT_EQ(ToHex(empty), NormalHex("f861fbde371c027da996a571095b8a90e585222d2b68b9da7fac8244b1410ae2"));
}

TEST(PasswordDerivedKey, SaltNumbersGiveDifferentKeysAndInputsTheSameOne)
{
    ByteArrayTuple one, again, two;
    // Only the first call sees 0; it leaves 32 here, so the later calls ask for 32 bytes outright.
    uint32_t length = 0;
    DeriveKeyFromText(L"meeting", 1, one, length);
    DeriveKeyFromText(L"meeting", 1, again, length);
    DeriveKeyFromText(L"meeting", 2, two, length);
    EXPECT_EQ(one, again);
    EXPECT_NE(one, two);

    // The text's bytes are its UTF-16LE units: the same key over those bytes.
    const ByteArrayTuple units = rdtest::TupleFromHex("6d 00 65 00 65 00 74 00 69 00 6e 00 67 00");
    ByteArrayTuple fromBytes;
    DeriveKeyFromBytes(units, 1, fromBytes, length);
    EXPECT_EQ(fromBytes, one);
}
