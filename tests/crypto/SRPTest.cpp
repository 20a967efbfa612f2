/*
 * Checks SRP password login over the 2048-bit group of RFC 5054, first against values computed
 * elsewhere, then as a full exchange, then with input that must be refused. The server side holds
 * a salt and a verifier; it answers the client's public value with a challenge and derives its
 * secret, and the client derives its own from the challenge, salt, identifier and password. A
 * wrong password is reported by neither side: both calls succeed and only the secrets differ. When
 * a public value is refused, the output buffers keep what they held.
 */
#include "crypto/SRP.h"

#include "core/CException.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using rdencrypt::SRP;
using rdhelper::ByteBuffer;

ByteBuffer Hex(const std::string& hex)
{
    // The decoded bytes may contain zeros, so the length is passed along instead of being found
    // from a terminator.
    const std::string bytes = rdtest::FromHex(hex);
    return ByteBuffer(bytes.data(), uint32_t(bytes.size()));
}

std::string HexOf(const ByteBuffer& buffer)
{
    return rdtest::ToHex(buffer.GetData().get(), buffer.GetLength());
}

// The group's modulus as published in RFC 5054, appendix A.
const std::string ModulusHex =
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13D"
    "D52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
    "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481"
    "F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB37861602790"
    "04E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE236D"
    "525F54759B65E372FCD68EF20FA7111F9E4AFF73";

// One login computed independently (Python's hashlib.sha512 and pow over the modulus above) with
// fixed private values a and b. Identifier and password are not ASCII, so they hash as UTF-8.
const std::wstring Identifier = L"Zo\u00eb-7";
const std::wstring Password = L"p\u00e4ssw\u00f6rd\u20ac";
const std::string SaltHex = "5a17c0ffee0b5e11";
const std::string ClientPrivateHex = "3f1c9a7e55d2b08164aa39ce7f0b21d4c5e6f7a8b9c0d1e2f30415263748596a";
// The verifier depends on salt, identifier and password alone, so one stored value serves every
// login.
const std::string VerifierHex =
    "3a7a658ad1445347e123582bea827d54896e0a1ca6ae3d5b7ea9292dc844ed335c62ab566eb6818f91841ad3c777d6dc"
    "df020a6d14086a9c29ba13771ef1861ba325e3e88a8cbbaf01105dc69b809bf9d05b93ef9b16e4bea91b6dc257573e36"
    "e81c6bdb061a063318b846c049674e81802e20f05c9595f1752835e015b10f5a02c1ffdac4991b75f5b6cc7da5376ed2"
    "27507879adc7a8e5f89cfc0aac716ec75f390d2aa8e886e23b9324698ebdba6317b3adba921e4a605178a0a36b6474e2"
    "14be9218bd8dce2ade2f4758d5681b47462fe7da9f026201975afb788623164df037778f69b4c764d8f7087e086be979"
    "2aec84086707e327fb4ba5aea4856d99";
const std::string ChallengeHex =  // B = (v + g^b) mod N, b = 7d2e4f6a...7b9c0d2e
    "603c3d47c58018cd508380f14c33440f5402289d321ac7f1eef1ecad073572dfaeba71768676a2ce2fb2fb2342a15f96"
    "0758dc5cd94fdccf098143247d6a120f31a08fb903a6e56e03e824cc924ab140a95fc7e15392426cd743ba6da2060aa8"
    "648cb8f146060d1c7575e80fa9b0044aed8e5d78c1c64228081bb28b22097903428a549d854aeaeee25d2c98ca2f3770"
    "b2cfca0fda54afc7981a1d454f2aaa11be6041b80e05888fcb78a98cc4f9feb11e105046f950960390a1f2c1cce3b221"
    "c57a736e9f33d57b3b85dad5023c1bd45395992259f7a272d55d9217aff23c2c31a605a1cd1846f23591de3aac96fbaa"
    "bb7d9d3c6ddc7ff53ccc77816e382b73";
const std::string SecretHex = "caac833d14f871d62338f8dd875c6e0f037d319db737f14cd4151754a3bdce52";
// The same B sent with one leading zero byte: u is taken over the bytes as they travel.
const std::string SecretPaddedHex = "43aa9cd6d4f5cbc1a1f6f0768374e7d5073218f8fbfb597bbd7eeac8daba4260";

TEST(SRPTest, VerifierMatchesIndependentComputation)
{
    EXPECT_EQ(HexOf(SRP::CreatePasswordVerifier(Hex(SaltHex), Identifier, Password)), rdtest::NormalHex(VerifierHex));
}

TEST(SRPTest, ClientSecretMatchesIndependentComputation)
{
    // A fixed private value makes the client's secret repeatable, which the comparison with a
    // stored result needs.
    const SRP client(Password, Hex(ClientPrivateHex));
    struct Case {
        std::string challenge;
        std::string secret;
    };
    // Both challenges are the same number, yet each must give its own secret: FinishLogin may not
    // strip the leading zero byte before it hashes.
    for (const Case& c : {Case{ChallengeHex, SecretHex}, Case{"00" + ChallengeHex, SecretPaddedHex}}) {
        ByteBuffer secret;
        ASSERT_TRUE(client.FinishLogin(Hex(c.challenge), Hex(SaltHex), Identifier, secret));
        EXPECT_EQ(HexOf(secret), rdtest::NormalHex(c.secret));
    }
}

// The outcome of one exchange. If the server refuses, the client step is not run, so
// clientAccepted stays false and clientSecret stays empty.
struct Login {
    bool serverAccepted = false;
    bool clientAccepted = false;
    ByteBuffer challenge;
    ByteBuffer serverSecret;
    ByteBuffer clientSecret;
};

// A full exchange: the stored record is made for (identifier, password, salt); the client logs in
// with its own view of them.
Login RunLogin(const std::wstring& clientIdentifier, const std::wstring& clientPassword, const ByteBuffer& clientSalt)
{
    const ByteBuffer salt = Hex(SaltHex);
    // The record is made from the constants, not from the arguments, so a differing argument plays
    // a client that is wrong about one thing.
    const ByteBuffer verifier = SRP::CreatePasswordVerifier(salt, Identifier, Password);
    Login login;
    // One object has to make the client data and finish the login, since both steps use the same
    // private value; a second object would arrive at another secret.
    SRP client(clientPassword, ByteBuffer());
    const ByteBuffer clientData = client.CreateClientData();
    login.serverAccepted = SRP::CreateChallengeAndSecret(clientData, verifier, login.challenge, login.serverSecret);
    if (login.serverAccepted)
        login.clientAccepted = client.FinishLogin(login.challenge, clientSalt, clientIdentifier, login.clientSecret);
    return login;
}

TEST(SRPTest, ClientAndServerAgreeOnlyWithTheRightPassword)
{
    const Login right = RunLogin(Identifier, Password, Hex(SaltHex));
    ASSERT_TRUE(right.serverAccepted && right.clientAccepted);
    EXPECT_EQ(right.serverSecret.GetLength(), SRP::SecretSize);
    EXPECT_EQ(right.clientSecret, right.serverSecret);
    EXPECT_NE(right.challenge.GetData()[0], 0);  // minimal big-endian form

    // Each wrong run changes one input only: the password lacks its euro sign, the identifier has
    // a plain e, and the salt differs in its last byte, 10 instead of 11.
    const Login wrongPassword = RunLogin(Identifier, L"p\u00e4ssw\u00f6rd", Hex(SaltHex));
    const Login wrongIdentifier = RunLogin(L"Zoe-7", Password, Hex(SaltHex));
    const Login wrongSalt = RunLogin(Identifier, Password, Hex("5ab8bab7080e4ba7"));
    for (const Login* wrong : {&wrongPassword, &wrongIdentifier, &wrongSalt}) {
        // Acceptance says nothing about the password. Whoever uses these calls has to prove that
        // the two secrets match before treating the login as good.
        ASSERT_TRUE(wrong->serverAccepted && wrong->clientAccepted);
        EXPECT_EQ(wrong->clientSecret.GetLength(), SRP::SecretSize);
        EXPECT_NE(wrong->clientSecret, wrong->serverSecret);
    }
}

TEST(SRPTest, EachLoginDrawsFreshValues)
{
    const Login first = RunLogin(Identifier, Password, Hex(SaltHex));
    const Login second = RunLogin(Identifier, Password, Hex(SaltHex));
    // The verifier is the same in both runs, so a different challenge can only come from a new
    // private value on the server.
    EXPECT_NE(first.challenge, second.challenge);
    EXPECT_NE(first.serverSecret, second.serverSecret);
}

// The server's private value from a source of the test's: the challenge no longer varies, the two
// sides still agree, and a value below 2 is drawn again.
TEST(SRPTest, ServerPrivateValueFromASourceStillAgrees)
{
    int draws = 0;
    // Even-numbered calls return 1, which is too small, and odd-numbered calls return a usable
    // 12-byte value. Each login thus takes one refused and one accepted draw.
    SRP::SetServerPrivateValueSourceForTesting([&draws] { return Hex(draws++ % 2 == 0 ? "01" : "6b1f33902ec457a801d97e42"); });
    // The source refers to the local counter, so it must be removed before the counter goes away.
    // Declared later, this object is destroyed first, also when an assertion returns early.
    struct Restore {
        ~Restore() { SRP::SetServerPrivateValueSourceForTesting({}); }
    } restore;
    const Login first = RunLogin(Identifier, Password, Hex(SaltHex));
    const Login second = RunLogin(Identifier, Password, Hex(SaltHex));
    ASSERT_TRUE(first.clientAccepted && second.clientAccepted);
    // Two logins with two draws each: 1 refused, the long value taken, then the same again.
    EXPECT_EQ(draws, 4);
    EXPECT_EQ(first.challenge, second.challenge);
    // The secrets are compared within one login only, because the client's private value is not
    // fixed by the source.
    EXPECT_EQ(first.clientSecret, first.serverSecret);
    EXPECT_EQ(second.clientSecret, second.serverSecret);
}

TEST(SRPTest, PublicValuesThatAreZeroModuloTheGroupAreRefused)
{
    const std::string n = ModulusHex;
    const std::string twiceN =  // 2N, one byte longer
        "0158D7B68264953537E2CDBCBC2712B05F5EE56CCA330FDC0FF86325287B6AC0A146E65397694133DB0327C0EAEECF42"
        "7BAA4625569606621B9AFE9153B409FAA1D01072D3DB6ECF619EC12A2F342C7566CC340BF7ABF555D05231532C5E1727"
        "70ABF2F327D92EBDD5501AE815B7E9FEE8E6B3A083AB867D4E3A503C88D628EE77952F687447F7002CED7A40F486D8C9"
        "03E3A5720F0E2E8C34B73A65CD11F0EE90A88A476A4961AAFABD4EF44EEBA5D9F40659F7B7EA5F66F0C2C04F2009CAF5"
        "CD5F0E9CE6079CA65339980838F78611B054AD31E751A18704E35C6BF1D3B7F76D296B9007B13EF5C86BBC46DAA4BEA8"
        "EB36CBC6E5F9AD1DE41F4E223F3C95FEE6";
    const ByteBuffer verifier = Hex(VerifierHex);
    // All six values are 0 modulo N: no bytes, zero in one or two bytes, N, N with a leading zero
    // byte, and 2N. A test for plain zero would let the last three through, and a client value of
    // 0 gives the server a secret that does not depend on the verifier.
    for (const std::string& value : {std::string(), std::string("00"), std::string("0000"), n, "00" + n, twiceN}) {
        // The first eight digits are enough to tell the longer values apart: AC6BDB41 for N,
        // 00AC6BDB with the zero byte and 0158D7B6 for 2N.
        SCOPED_TRACE(value.substr(0, 8));
        const SRP client(Password, Hex(ClientPrivateHex));
        // The marker byte shows that a refusal leaves the output alone instead of clearing or
        // partly filling it.
        ByteBuffer secret = Hex("aa");
        EXPECT_FALSE(client.FinishLogin(Hex(value), Hex(SaltHex), Identifier, secret));
        EXPECT_EQ(HexOf(secret), "aa");

        ByteBuffer challenge = Hex("bb");
        secret = Hex("cc");
        // The same values now play the client's public value, as the server has to refuse them
        // too.
        EXPECT_FALSE(SRP::CreateChallengeAndSecret(Hex(value), verifier, challenge, secret));
        EXPECT_EQ(HexOf(challenge), "bb");
        EXPECT_EQ(HexOf(secret), "cc");
    }
}

TEST(SRPTest, ClientRefusesAChallengeWhoseHashGivesNoScrambler)
{
    // SHA-512 of these eight bytes begins with four zero bytes (found by search), so u = 0 and the
    // secret would not involve the password. The same number sent in its minimal form is fine.
    const SRP client(Password, Hex(ClientPrivateHex));
    ByteBuffer secret = Hex("aa");
    EXPECT_FALSE(client.FinishLogin(Hex("00000000b2d11450"), Hex(SaltHex), Identifier, secret));
    EXPECT_EQ(HexOf(secret), "aa");
    EXPECT_TRUE(client.FinishLogin(Hex("b2d11450"), Hex(SaltHex), Identifier, secret));
}

TEST(SRPTest, EmptyPasswordHasNoVerifier)
{
    try {
        SRP::CreatePasswordVerifier(Hex(SaltHex), Identifier, L"");
        // Reached only when nothing was thrown; without it a missing exception would let the test
        // pass.
        FAIL() << "no exception";
    } catch (const rdencrypt::CryptoException& e) {
        EXPECT_STREQ(e.what(), "SRP::CreatePasswordVerifier: SRP with empty password");
        // Code 12 sets an empty password apart from text that cannot be encoded, which gives code
        // 2.
        EXPECT_EQ(e.Code(), 12);
    }
}

TEST(SRPTest, TextThatIsNotUnicodeIsRefusedRatherThanHashedAsAnotherText)
{
    // A lone surrogate and a value past U+10FFFF have no UTF-8 form.
    for (const std::wstring& password : {std::wstring(L"pw") + wchar_t(0xD800), std::wstring(L"pw") + wchar_t(0x110000)}) {
        // Replacing the bad character with a substitute would let different passwords share one
        // verifier, so an exception is the only accepted outcome.
        try {
            SRP::CreatePasswordVerifier(Hex(SaltHex), Identifier, password);
            FAIL() << "no exception";
        } catch (const rdencrypt::CryptoException& e) {
            EXPECT_EQ(e.Code(), 2);
        }
    }
}

TEST(SRPTest, SaltsAndRandomStrings)
{
    const ByteBuffer salt = SRP::CreateSalt();
    EXPECT_EQ(salt.GetLength(), 8u);
    // Two random 8-byte salts are equal by chance once in 2^64 pairs.
    EXPECT_NE(salt, SRP::CreateSalt());

    // The characters stand in code order, digits before capitals before small letters, because the
    // sorted set is compared with this string as a whole.
    const std::wstring alphabet = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(SRP::CreateRandomString(0), L"");
    std::set<wchar_t> seen;
    // 30 strings of 96 characters make the 2880 draws. With even odds, the chance that some
    // character is missing is below 1 in 10^18.
    for (int i = 0; i < 30; ++i) {
        const std::wstring token = SRP::CreateRandomString(96);
        ASSERT_EQ(token.size(), 96u);
        seen.insert(token.begin(), token.end());
    }
    // Every one of the 62 characters turns up in 2880 draws, and nothing else does.
    EXPECT_EQ(std::wstring(seen.begin(), seen.end()), alphabet);
}

} // namespace
