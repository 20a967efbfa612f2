#include "crypto/SRP.h"

#include "core/CException.h"
#include "core/TextConversion.h"
#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/integer.h>
#include <cryptopp/modarith.h>
#include <cryptopp/sha.h>

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace rdencrypt {
namespace {

using CryptoPP::Integer;
using rdhelper::ByteBuffer;

// The 2048-bit safe prime of RFC 5054, appendix A.
constexpr const char* GroupModulusHex =
    "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E0757767A13D"
    "D52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
    "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB801676BD207A436C6481"
    "F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB37861602790"
    "04E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB694B5C803D89F7AE435DE236D"
    "525F54759B65E372FCD68EF20FA7111F9E4AFF73";

constexpr unsigned HashSize = 64;
constexpr size_t PasswordHashBytes = 20;  // x
constexpr size_t ScramblerBytes = 4;      // u
constexpr unsigned SeedSize = 32;

constexpr wchar_t RandomAlphabet[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr uint32_t RandomAlphabetSize = sizeof RandomAlphabet / sizeof RandomAlphabet[0] - 1;

struct Group {
    Integer N{(std::string(GroupModulusHex) + "h").c_str()};
    Integer g{2};
};

// Built once, thread-safe, on first use; lives until exit.
const Group& GetGroup()
{
    static const Group group;
    return group;
}

Integer ReadInteger(const ByteBuffer& bytes)
{
    if (bytes.IsEmpty())
        return Integer::Zero();
    return Integer(bytes.GetData().get(), bytes.GetLength(), Integer::UNSIGNED, CryptoPP::BIG_ENDIAN_ORDER);
}

// Unsigned big-endian in the fewest bytes, at least one.
ByteBuffer WriteInteger(const Integer& value)
{
    const size_t size = std::max<size_t>(1, value.MinEncodedSize(Integer::UNSIGNED));
    ByteBuffer out(static_cast<uint32_t>(size));
    value.Encode(out.GetData().get(), size, Integer::UNSIGNED);
    return out;
}

Integer LeadingBytes(const uint8_t* digest, size_t count)
{
    return Integer(digest, count, Integer::UNSIGNED, CryptoPP::BIG_ENDIAN_ORDER);
}

// A text that does not convert would otherwise hash as some other text's bytes.
std::string ToUtf8(const std::wstring& text, const char* method)
{
    boost::system::error_code ec;
    std::string utf8 = rdhelper::WStringToUtf8WithError(text, ec);
    if (ec)
        throw CryptoException(std::string(method) + ": text cannot be converted to UTF-8", 2);
    return utf8;
}

Integer ComputeX(const ByteBuffer& salt, const std::wstring& identifier, const std::wstring& password,
                 const char* method)
{
    const std::string user = ToUtf8(identifier, method);
    const std::string pass = ToUtf8(password, method);
    uint8_t inner[HashSize];
    CryptoPP::SHA512 hash;
    hash.Update(reinterpret_cast<const uint8_t*>(user.data()), user.size());
    hash.Update(reinterpret_cast<const uint8_t*>(":"), 1);
    hash.Update(reinterpret_cast<const uint8_t*>(pass.data()), pass.size());
    hash.Final(inner);

    uint8_t outer[HashSize];
    if (!salt.IsEmpty())
        hash.Update(salt.GetData().get(), salt.GetLength());
    hash.Update(inner, sizeof inner);
    hash.Final(outer);
    return LeadingBytes(outer, PasswordHashBytes);
}

// u over the public value's bytes exactly as they travel.
Integer ComputeU(const ByteBuffer& challenge)
{
    uint8_t digest[HashSize];
    CryptoPP::SHA512().CalculateDigest(digest, challenge.IsEmpty() ? nullptr : challenge.GetData().get(),
                                       challenge.GetLength());
    return LeadingBytes(digest, ScramblerBytes);
}

ByteBuffer ComputeSecret(const Integer& premaster)
{
    const ByteBuffer bytes = WriteInteger(premaster);
    uint8_t inner[HashSize];
    uint8_t outer[HashSize];
    CryptoPP::SHA512 hash;
    hash.CalculateDigest(inner, bytes.GetData().get(), bytes.GetLength());
    hash.CalculateDigest(outer, inner, sizeof inner);
    return ByteBuffer(outer, SRP::SecretSize);
}

// r uniform in [2, N] with (g^r + added) mod N not 0.
Integer DrawPublicValue(const CryptoPP::ModularArithmetic& field, CryptoPP::RandomNumberGenerator& rng,
                        const Integer& added, Integer& privateValue)
{
    const Group& group = GetGroup();
    for (;;) {
        privateValue = Integer(rng, Integer::Two(), group.N);
        const Integer value = field.Add(field.Exponentiate(group.g, privateValue), added);
        if (!value.IsZero())
            return value;
    }
}

std::mutex& ServerValueSourceLock()
{
    static std::mutex lock;
    return lock;
}

SRP::PrivateValueSource& ServerValueSource()
{
    static SRP::PrivateValueSource source;
    return source;
}

// As DrawPublicValue, with the private value from the source when one is set.
Integer DrawServerValue(const CryptoPP::ModularArithmetic& field, CryptoPP::RandomNumberGenerator& rng,
                        const Integer& added, Integer& privateValue)
{
    SRP::PrivateValueSource source;
    {
        std::lock_guard lock(ServerValueSourceLock());
        source = ServerValueSource();
    }
    if (!source)
        return DrawPublicValue(field, rng, added, privateValue);
    const Group& group = GetGroup();
    for (;;) {
        privateValue = ReadInteger(source());
        if (privateValue < Integer::Two() || privateValue > group.N)
            continue;
        const Integer value = field.Add(field.Exponentiate(group.g, privateValue), added);
        if (!value.IsZero())
            return value;
    }
}

} // namespace

void SRP::SetServerPrivateValueSourceForTesting(PrivateValueSource source)
{
    std::lock_guard lock(ServerValueSourceLock());
    ServerValueSource() = std::move(source);
}

SRP::SRP(const std::wstring& password, const rdhelper::ByteBuffer& privateValue)
    : m_privateValue(std::make_unique<Integer>(ReadInteger(privateValue))), m_password(password)
{
}

SRP::~SRP() = default;

rdhelper::ByteBuffer SRP::CreateClientData()
{
    const CryptoPP::ModularArithmetic field(GetGroup().N);
    rdhelper::RDAutoSeededRandomPool pool(false, SeedSize);
    Integer a;
    const Integer A = DrawPublicValue(field, pool, Integer::Zero(), a);
    *m_privateValue = a;
    return WriteInteger(A);
}

bool SRP::FinishLogin(const rdhelper::ByteBuffer& challenge, const rdhelper::ByteBuffer& salt,
                      const std::wstring& identifier, rdhelper::ByteBuffer& secret) const
{
    const Group& group = GetGroup();
    const Integer B = ReadInteger(challenge) % group.N;
    if (B.IsZero())
        return false;
    // With u = 0 the secret would not depend on the password's verifier; RFC 2945 aborts.
    const Integer u = ComputeU(challenge);
    if (u.IsZero())
        return false;
    const Integer x = ComputeX(salt, identifier, m_password, "SRP::FinishLogin");

    const CryptoPP::ModularArithmetic field(group.N);
    const Integer base = field.Subtract(B, field.Exponentiate(group.g, x));
    const Integer exponent = *m_privateValue + u * x;
    secret = ComputeSecret(field.Exponentiate(base, exponent));
    return true;
}

bool SRP::CreateChallengeAndSecret(const rdhelper::ByteBuffer& clientData, const rdhelper::ByteBuffer& verifier,
                                   rdhelper::ByteBuffer& challenge, rdhelper::ByteBuffer& secret)
{
    const Group& group = GetGroup();
    const Integer A = ReadInteger(clientData) % group.N;
    if (A.IsZero())
        return false;
    const Integer v = ReadInteger(verifier) % group.N;
    // 0, 1 and N - 1 are never g^x for a real password, and each makes the secret computable
    // without one (S = 0, or S = A^b with B - 1 = g^b): a missing or damaged verifier admits nobody.
    if (v.IsZero() || v == Integer::One() || v == group.N - Integer::One())
        return false;

    const CryptoPP::ModularArithmetic field(group.N);
    rdhelper::RDAutoSeededRandomPool pool(false, SeedSize);
    Integer b;
    ByteBuffer B;
    Integer u;
    // A client refuses u = 0; draw again rather than hand out a challenge that must fail.
    do {
        B = WriteInteger(DrawServerValue(field, pool, v, b));
        u = ComputeU(B);
    } while (u.IsZero());

    const Integer base = field.Multiply(A, field.Exponentiate(v, u));
    secret = ComputeSecret(field.Exponentiate(base, b));
    challenge = std::move(B);
    return true;
}

rdhelper::ByteBuffer SRP::CreatePasswordVerifier(const rdhelper::ByteBuffer& salt, const std::wstring& identifier,
                                                 const std::wstring& password)
{
    if (password.empty())
        throw CryptoException("SRP::CreatePasswordVerifier: SRP with empty password", 12);
    const Group& group = GetGroup();
    const Integer x = ComputeX(salt, identifier, password, "SRP::CreatePasswordVerifier");
    return WriteInteger(CryptoPP::ModularArithmetic(group.N).Exponentiate(group.g, x));
}

rdhelper::ByteBuffer SRP::CreateSalt()
{
    ByteBuffer salt(SaltSize);
    rdhelper::RDAutoSeededRandomPool pool(false, SeedSize);
    pool.GenerateBlock(salt.GetData().get(), SaltSize);
    return salt;
}

std::wstring SRP::CreateRandomString(unsigned count)
{
    std::wstring text(count, L'0');
    rdhelper::RDAutoSeededRandomPool pool(false, SeedSize);
    for (wchar_t& c : text)
        c = RandomAlphabet[pool.GenerateWord32(0, RandomAlphabetSize - 1)];
    return text;
}

} // namespace rdencrypt
