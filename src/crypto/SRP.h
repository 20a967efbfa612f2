// Password-authenticated key agreement of the session login and the account sign-in: SRP with
// SHA-512 over the 2048-bit group of RFC 5054, with the verifier added to the server's public
// value and no multiplier. Also makes the salt and verifier that stand in for a stored password.
#pragma once

#include "core/ByteBuffer.h"

#include <functional>
#include <memory>
#include <string>

namespace CryptoPP {
class Integer;
}

namespace rdencrypt {

class SRP {
public:
    static constexpr uint32_t SaltSize = 8;
    static constexpr uint32_t SecretSize = 32;

    // `privateValue` is read as an unsigned big-endian number; empty means 0.
    SRP(const std::wstring& password, const rdhelper::ByteBuffer& privateValue);
    ~SRP();
    SRP(const SRP&) = delete;
    SRP& operator=(const SRP&) = delete;

    // Client: draws a fresh private value (kept in this object) and returns A.
    rdhelper::ByteBuffer CreateClientData();

    // Client: false, and `secret` untouched, when B is 0 modulo N or its hash gives u = 0.
    bool FinishLogin(const rdhelper::ByteBuffer& challenge, const rdhelper::ByteBuffer& salt,
                     const std::wstring& identifier, rdhelper::ByteBuffer& secret) const;

    // Server: false, and both outputs untouched, when A is 0 modulo N.
    static bool CreateChallengeAndSecret(const rdhelper::ByteBuffer& clientData, const rdhelper::ByteBuffer& verifier,
                                         rdhelper::ByteBuffer& challenge, rdhelper::ByteBuffer& secret);

    // Throws CryptoException 12 for an empty password.
    static rdhelper::ByteBuffer CreatePasswordVerifier(const rdhelper::ByteBuffer& salt, const std::wstring& identifier,
                                                       const std::wstring& password);
    static rdhelper::ByteBuffer CreateSalt();
    // `count` characters drawn uniformly from digits and ASCII letters.
    static std::wstring CreateRandomString(unsigned count);

    // Replaces the random pool as the source of the server's private value b for every challenge
    // made afterwards; an empty function restores the pool. A value outside [2, N], or one whose
    // public value is 0, is drawn again. For fuzz targets, where a short fixed b saves the two
    // 2048-bit exponents that otherwise take most of each input.
    using PrivateValueSource = std::function<rdhelper::ByteBuffer()>;
    static void SetServerPrivateValueSourceForTesting(PrivateValueSource source);

private:
    std::unique_ptr<CryptoPP::Integer> m_privateValue;
    std::wstring m_password;
};

} // namespace rdencrypt
