// Nearby access: a secret that both computers share for a connection lets the partner in instead
// of a password, once the local user confirms. `NearbyAccess` is the serialised value the partner
// presents; `AuthenticationNearbyPassive` is the incoming side's method that checks it.
#pragma once

#include "core/ByteArrayTuple.h"
#include "login/IAuthenticationMethod.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rdshared {

class AskForConfirmationConfig;

class NearbyAccess {
public:
    // The serialised form: a command of type 7, class 16, parameter 1 the protocol, 2 the secret.
    static constexpr uint8_t CommandType = 7;
    static constexpr uint8_t CommandClass = 16;
    static constexpr uint8_t ParamProtocol = 1;
    static constexpr uint8_t ParamSecret = 2;
    // The partner's authenticate command carries the serialised value here.
    static constexpr uint8_t ParamInAuthenticate = 27;

    NearbyAccess() = default;
    NearbyAccess(uint32_t protocol, std::wstring secret) : m_protocol(protocol), m_secret(std::move(secret)) {}
    // Bytes that are not the serialised form give the empty value (logged).
    explicit NearbyAccess(const rdhelper::ByteArrayTuple& serialised);

    rdhelper::ByteArrayTuple Serialize() const;
    std::wstring GetSecret() const { return m_secret; }
    uint32_t GetProtocol() const { return m_protocol; }
    bool HasProtocol() const { return m_protocol != 0; }

private:
    uint32_t m_protocol = 0;
    std::wstring m_secret;
};

class AuthenticationNearbyPassive : public rdauthentication::IAuthenticationMethod {
public:
    // Asks the local user to confirm: 0 no decision, 1 refused (the refusal to send may be set),
    // 2 granted.
    using AskFunction = std::function<int(std::shared_ptr<rdhelper::BCommand>& refusal)>;

    // `ownSecret` is this connection's nearby-access text; `ask` is called only for an equal secret.
    AuthenticationNearbyPassive(std::wstring ownSecret, AskFunction ask);
    // The incoming login's form: the own secret is the config's nearby-access text, and the
    // question is the confirmation of incoming access with the config, asked of the GUI process of
    // `answeringAccountId` and checked with the connection-warning step (which may be empty).
    AuthenticationNearbyPassive(std::unique_ptr<AskForConfirmationConfig> config, uint32_t answeringAccountId,
                                std::function<bool(uint32_t kind)> connectionWarning);
    int Step(const std::shared_ptr<rdhelper::BCommand>& in, std::shared_ptr<rdhelper::BCommand>& out) override;

private:
    int m_step = 0;
    std::wstring m_ownSecret;
    AskFunction m_ask;
};

// The byte counts of the clipboard download progress: an unsigned 64-bit count as a size text
// (base 1000, one decimal); nothing for an object of any other kind.
class FileSizeFormatter {
public:
    static std::optional<std::wstring> StringForObjectValue(const std::any& object);
};

} // namespace rdshared
