// The acceptance of a partner's connection request that the router delivered on the keep-alive
// channel: the session layer makes the incoming session's record, opens the passive session to
// the request's router and starts the incoming session. Until the session layer installs that
// set-up, a request is logged and dropped.
#pragma once

#include "core/ByteArrayTuple.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace rdhelper {

// The CMD_REQUESTCONNECT payload, kept as received: it goes on unchanged to the router.
struct tRequestConnect {
    static constexpr uint32_t kSize = 48;
    static constexpr uint32_t kSourceClientIdOffset = 0;
    static constexpr uint32_t kRemoteClientIdOffset = 4;
    static constexpr uint32_t kRouterAddressOffset = 8;
    static constexpr uint32_t kRouterAddressSize = 36;
    // The field's last byte is the caller's gateway kind: the address proper is at most this long.
    static constexpr uint32_t kRouterAddressMaxLength = 35;
    static constexpr uint32_t kGatewayKindOffset = 43;
    static constexpr uint32_t kActionIdOffset = 44;

    std::array<uint8_t, kSize> bytes{};

    // What a session creator sends: its own ID, the target it names, its gateway kind and the
    // action ID; no router address.
    static tRequestConnect Outgoing(uint32_t sourceClientID, uint32_t remoteClientID, uint8_t gatewayKind,
                                    uint32_t actionID);
    // The first kSize bytes of a received payload; empty when it is shorter.
    static std::optional<tRequestConnect> FromBytes(const uint8_t* data, std::size_t length);

    uint32_t SourceClientID() const;
    uint32_t RemoteClientID() const;
    uint8_t GatewayKind() const;
    uint32_t ActionID() const;
    // Up to the first zero byte, at most 35 characters: never beyond the field.
    std::string RouterAddress() const;
};

} // namespace rdhelper

namespace rdnetwork {

// What an account connection carries; the keep-alive channel fills only some of it.
struct AccountAccessData {
    uint32_t Access = 0;
    uint32_t AccountID = 0;
    uint32_t TargetBuddyID = 0;
    std::string PasswordHash;
    rdhelper::ByteArrayTuple SessionSecret;
    uint32_t SessionID = 0;
    std::wstring Text;
};

using AcceptRequestConnectFunction =
    std::function<void(const rdhelper::tRequestConnect& request, uint32_t ownID, uint32_t partnerID,
                       AccountAccessData& access, rdhelper::ByteArrayTuple& connectData,
                       rdhelper::ByteArrayTuple& extraData, std::optional<uint32_t>& presetValue, uint32_t actionID)>;

// Hands the request to the installed set-up; without one it is logged and dropped.
void AcceptRequestConnect(const rdhelper::tRequestConnect& request, uint32_t ownID, uint32_t partnerID,
                          AccountAccessData& access, rdhelper::ByteArrayTuple& connectData,
                          rdhelper::ByteArrayTuple& extraData, std::optional<uint32_t>& presetValue,
                          uint32_t actionID);

// The session layer's set-up of incoming sessions; empty removes it. Any thread.
void SetAcceptRequestConnect(AcceptRequestConnectFunction function);

} // namespace rdnetwork
