// The public-key login method's wrapping of its messages: each travels as a serialised command
// inside the login protocol's authentication command, and the method's fixed sizes and label.
// The challenge itself and its verification belong to the login side.
#pragma once

#include "core/ByteBuffer.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdauthentication {

class AuthenticationPublicKey {
public:
    // The authentication command: type 5 of the session class.
    static constexpr uint8_t CommandAuthentication = 5;
    static constexpr uint8_t ParamPayload = 27;
    static constexpr uint8_t ParamAuthenticationFlag = 28;
    static constexpr uint32_t kMethodLabelLength = 33;
    static constexpr uint32_t kRandomSize = 16;

    // The payload that `received` carries, or an empty command (type 0, no parameters) when it
    // carries none or one that does not parse (logged).
    static rdhelper::BCommand GetPayload(const std::shared_ptr<const rdhelper::BCommand>& received);
    static std::shared_ptr<rdhelper::BCommand> MakePayloadCommand(const rdhelper::BCommand& payload);
    static std::shared_ptr<rdhelper::BCommand> MakeAuthenticationFlagCommand();

    // Fed into the hash that derives the challenge key: both peers must use the same bytes.
    static const rdhelper::ByteBuffer& GetMethodLabel();

    static uint32_t GetPeerDataMinimumSize() { return kRandomSize; }
    static uint32_t GetFirstRandomSize() { return kRandomSize; }
    static uint32_t GetSecondRandomSize() { return kRandomSize; }
};

} // namespace rdauthentication
