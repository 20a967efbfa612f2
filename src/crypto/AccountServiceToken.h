// A signed token by which a service of the account side (the avatar service) learns which signed-in
// account and client send a request: a serialised parameter command and its HMAC-SHA-512 under
// the account's key.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <string_view>

namespace rdencrypt {

class AccountServiceToken {
public:
    static constexpr uint8_t kType = 11;
    static constexpr uint8_t kClass = 26;
    static constexpr uint32_t kNonceLength = 16;
    static constexpr uint8_t kParamClientId = 1;
    static constexpr uint8_t kParamAccountId = 2;
    static constexpr uint8_t kParamSessionId = 3;
    static constexpr uint8_t kParamNonce = 4;
    static constexpr uint8_t kParamServiceName = 5;
    static constexpr uint8_t kParamZero6 = 6;
    static constexpr uint8_t kParamZero8 = 8;
    static constexpr uint8_t kParamAccountMarker = 11;

    AccountServiceToken(uint32_t accountId, uint32_t clientId, uint32_t sessionId, std::string_view serviceName,
                        const rdhelper::ByteArrayTuple& key);

    const rdhelper::ByteArrayTuple& GetTokenData() const { return m_data; }
    const rdhelper::ByteArrayTuple& GetTokenSignature() const { return m_signature; }
    bool IsValid() const;

private:
    rdhelper::ByteArrayTuple m_data;
    rdhelper::ByteArrayTuple m_signature;
    // Decided when the token is made: neither its bytes nor its signature change afterwards.
    bool m_valid = false;
};

} // namespace rdencrypt
