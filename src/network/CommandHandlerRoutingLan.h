// The handler of a session that runs without a router: the calling side connects straight to the
// partner's LAN port, the accepting side is made by the LAN accept server with a record of its own.
// Both sides encrypt with the LAN key block that every peer on the LAN holds alike, not with a
// negotiated key.
#pragma once

#include "network/CommandHandlerRouting.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rdhelper {
class Settings;
}

namespace rdnetwork {

class CommandHandlerRoutingLan : public CommandHandlerRouting {
public:
    // A LAN caller does not know the partner's client ID and names this one instead.
    static constexpr uint32_t kLanPlaceholderID = 77;
    // Partners below this protocol version cannot run a LAN session.
    static constexpr int32_t kMinPartnerProtocolVersion = 33;

    // The machine setting with the LAN key block: the AES key, then the IV, loaded into both
    // directions of every LAN session. It is a shared secret of all peers on the LAN, not a
    // session key: anyone who holds it reads every LAN session of those peers. Its default is
    // the same in every installation and protects nothing; set another value on all peers.
    static constexpr const wchar_t* kLanKeyBlockSetting = L"LanSessionKeyBlock";
    static constexpr uint32_t kLanKeyBlockSize = 48;
    using LanKeyBlock = std::array<uint8_t, kLanKeyBlockSize>;
    static const LanKeyBlock kDefaultLanKeyBlock;

    // Calling side when active, accepting side otherwise.
    CommandHandlerRoutingLan(RemoteSession& session, bool active);

    // The transport session connecting to the address (host name or IP) at the LAN port, with the
    // record attached; completion gets the result. Empty when no connection can be made (offline):
    // the caller reports that as a failed connection.
    static std::shared_ptr<RemoteSession> CreateOutgoing(const std::wstring& address,
                                                         const std::shared_ptr<RDSessionInformation>& session,
                                                         ConnectCallback completion);
    // The handler factories of the calling side and of the LAN accept server; the accepting
    // handler makes the session's record when the caller identifies.
    static std::unique_ptr<rdasiolib::IProcessCommandHandler> CreateOutgoingHandler(RemoteSession& session);
    static std::unique_ptr<rdasiolib::IProcessCommandHandler> CreateIncomingHandler(RemoteSession& session);

    static void RegisterProperties(rdhelper::Settings& settings);
    // The key block of the machine settings; empty when the setting does not hold exactly one.
    static std::optional<LanKeyBlock> GetLanKeyBlock();

    // The accepting side attaches its transport session and identifies itself before it takes
    // the caller's identification.
    void ReceiveCmdIdentify(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    // The caller's request starts the incoming session.
    void CmdRequestConnect(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void StartEncryptionNegotiation() override { EncryptLANConnection(); }

    // Installs the LAN key block in place of a negotiation, once the partner has identified.
    void EncryptLANConnection();

private:
    // The accepting side's record, made once; false without a registry.
    bool MakeIncomingRecord();
};

} // namespace rdnetwork
