// A small signed token that proves the signed-in account to the account's services: an inner
// command naming client, account and service with a fresh nonce, carried as its serialized bytes
// and their HMAC-SHA-512. Receivers usually cannot check the MAC (the account server holds the
// key), so what a received token claims stays unverified until VerifyMac succeeds.
#pragma once

#include "core/BCommand.h"
#include "core/ByteBuffer.h"

#include <cstdint>
#include <string>

namespace rdencrypt {

class HmacProtectedCommand {
public:
    static constexpr uint8_t kCommandType = 11;
    static constexpr uint8_t kCommandClass = 26;

    static constexpr uint8_t ParamClientId = 1;
    static constexpr uint8_t ParamAccountId = 2;
    static constexpr uint8_t ParamThirdValue = 3;
    static constexpr uint8_t ParamNonce = 4;
    static constexpr uint8_t ParamServiceName = 5;
    static constexpr uint8_t ParamReserved6 = 6;
    static constexpr uint8_t ParamReserved8 = 8;
    static constexpr uint8_t ParamParameter10 = 10;
    static constexpr uint8_t ParamHasAccount = 11;

    static constexpr uint32_t kNonceLength = 16;

    // Builds, serializes and MACs a new token; random and Crypto++ errors propagate.
    HmacProtectedCommand(uint32_t accountId, uint32_t clientId, uint32_t thirdValue, const std::string& serviceName,
                         const rdhelper::ByteBuffer& key);
    // A token another party handed us. Data that does not parse exactly leaves an empty inner
    // command; the MAC is kept as received and not checked.
    HmacProtectedCommand(const rdhelper::ByteBuffer& data, const rdhelper::ByteBuffer& mac);

    const rdhelper::ByteBuffer& GetData() const { return m_data; }
    const rdhelper::ByteBuffer& GetMac() const { return m_mac; }
    const rdhelper::BCommand& GetCommand() const { return m_command; }

    // Claims of the token: unverified unless IsVerified.
    uint32_t GetAccountId() const;
    std::string GetServiceName() const;
    uint32_t GetParameter10() const;

    // Form check only; says nothing about the MAC.
    bool IsValid() const;

    // Checks the MAC against `key` in constant time; a match marks the token verified.
    bool VerifyMac(const rdhelper::ByteBuffer& key);
    // True only after VerifyMac matched (or for a token we created ourselves).
    bool IsVerified() const { return m_verified; }

private:
    rdhelper::ByteBuffer m_data;
    rdhelper::ByteBuffer m_mac;
    rdhelper::BCommand m_command;
    bool m_verified = false;
};

} // namespace rdencrypt
