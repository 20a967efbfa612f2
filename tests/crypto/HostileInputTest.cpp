// Inputs crafted by another party against the cryptography layer: verifiers, signatures and keys
// that are well-formed but must not be accepted.
#include "core/CException.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SRP.h"
#include "crypto/SignatureRSA.h"
#include "crypto/StoredDataEncryption.h"
#include "support/CertificateAuthorityKeys.h"
#include "support/PackedRsaKey.h"

#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace rdencrypt;
using rdhelper::ByteBuffer;

namespace {

std::shared_ptr<CryptoKeyRSA> CaKey()
{
    return std::make_shared<CryptoKeyRSA>(ByteBuffer(rdtest::ProductionRootCAKey, sizeof rdtest::ProductionRootCAKey));
}

ByteBuffer Encode(const CryptoPP::Integer& value, size_t size)
{
    ByteBuffer out(static_cast<uint32_t>(size));
    value.Encode(out.GetData().get(), size);
    return out;
}

} // namespace

// A stored verifier that is empty or 0 mod N makes the server's premaster 0, and one that is 1
// makes it A^b with g^b = B - 1: either way a client without the password knows the secret.
TEST(HostileInputTest, ServerRefusesAVerifierThatIsNoGroupElement)
{
    // The group modulus (RFC 5054, 2048 bits).
    const CryptoPP::Integer N("0x"
        "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13D"
        "D52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
        "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481"
        "F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
        "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE236D525F5475"
        "9B65E372FCD68EF20FA7111F9E4AFF73");
    const CryptoPP::Integer a(12345);
    const CryptoPP::Integer A = CryptoPP::ModularExponentiation(2, a, N);
    const ByteBuffer clientData = Encode(A, A.MinEncodedSize());

    const ByteBuffer minusOne = Encode(N - 1, 256);
    const uint8_t zero = 0;
    const uint8_t one = 1;
    for (const ByteBuffer& verifier : {ByteBuffer(), ByteBuffer(&zero, 1), ByteBuffer(&one, 1), minusOne}) {
        ByteBuffer challenge;
        ByteBuffer secret;
        EXPECT_FALSE(SRP::CreateChallengeAndSecret(clientData, verifier, challenge, secret))
            << "verifier of " << verifier.GetLength() << " bytes";
        EXPECT_EQ(challenge.GetLength(), 0u);
        EXPECT_EQ(secret.GetLength(), 0u);
    }
}

// The verifier reduces the signature modulo n, so s + n (257 bytes) and s with a leading zero byte
// verify as well: signatures are malleable (RSAVP1 requires s < n and a k-byte signature).
TEST(HostileInputTest, SignatureOutsideTheModulusRangeDoesNotVerify)
{
    const auto key = CaKey();
    SignatureRSA_SHA2_512 signer(key);
    const ByteBuffer message("attack at dawn", 14);
    const ByteBuffer signature = signer.Sign(message);
    ASSERT_TRUE(signer.Verify(message, signature));

    const CryptoPP::Integer s(signature.GetData().get(), signature.GetLength());
    const CryptoPP::Integer& n = key->GetPublicKey()->GetModulus();
    EXPECT_FALSE(signer.Verify(message, Encode(s + n, signature.GetLength() + 1))) << "s + n verifies";
    EXPECT_FALSE(signer.Verify(message, Encode(s, signature.GetLength() + 1))) << "s with a leading 00 verifies";

    // Of the right length but not below n: n itself, and s + n where it still fits in k bytes.
    const size_t k = signature.GetLength();
    EXPECT_FALSE(signer.Verify(message, Encode(n, k)));
    const CryptoPP::Integer top = CryptoPP::Integer::Power2(8 * k);
    bool tried = false;
    for (int i = 0; i < 64 && !tried; ++i) {
        const ByteBuffer other(&i, sizeof i);
        const ByteBuffer sealed = signer.Sign(other);
        const CryptoPP::Integer t(sealed.GetData().get(), sealed.GetLength());
        if (t + n >= top)
            continue;
        tried = true;
        EXPECT_FALSE(signer.Verify(other, Encode(t + n, k))) << "k-byte t + n verifies";
    }
    EXPECT_TRUE(tried) << "no signature left room for t + n in k bytes";
}

// A packed public key of the largest size the format carries (about 520,000-bit modulus and
// exponent) is taken; one OAEP block to it then costs hours of CPU (wrapping a key for a contact).
TEST(HostileInputTest, ImportRefusesAnRsaKeyFarLargerThanAnyKeyThisProgramMakes)
{
    CryptoPP::AutoSeededRandomPool rng;
    const unsigned bits = 8 * 32000;
    CryptoPP::Integer n(rng, bits);
    n.SetBit(bits - 1);
    n.SetBit(0);
    const ByteBuffer packed = rdtest::PackRsaKey(n, n - 2, CryptoPP::Integer::Zero(), true);
    ASSERT_LE(packed.GetLength(), 0xFFFFu + 8);
    EXPECT_THROW(StoredDataKeyHandle handle(packed), CryptoException);
}
