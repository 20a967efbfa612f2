// The handler of a session that runs without a router: the calling side connects straight to the
// partner's LAN port, the accepting side is made by the LAN accept server with a record of its own.
// Both sides encrypt with the LAN key block that every peer on the LAN holds alike, not with a
// negotiated key.
#pragma once

#include "network/CommandHandlerRouting.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rdhelper {
class CDeadlineTimer;
class Settings;
} // namespace rdhelper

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

    // The accepting side makes a record when a caller identifies, before anyone has asked for a
    // session, and it proves nothing until its login succeeded: at most this many such records
    // exist at a time, and a caller that has not sent its request this long after identifying is
    // ended.
    static constexpr uint32_t kMaxUnclaimedRecords = 32;
    // Of those, one caller's address holds at most this many.
    static constexpr uint32_t kMaxUnclaimedRecordsPerAddress = 4;
    static constexpr std::chrono::seconds kRequestTimeout{10};
    // The end reason of a caller that was refused or asked for no session in time.
    static constexpr uint32_t kReasonNoRequest = 7;

    // Calling side when active, accepting side otherwise.
    CommandHandlerRoutingLan(RemoteSession& session, bool active);
    ~CommandHandlerRoutingLan() override;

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
    // The partner is reached directly already.
    bool IsRouted() const override { return false; }
    // The accepting side takes none of the caller's session commands and data before the session
    // it asked for was announced: nothing a caller sends can pile up in a record nobody claimed.
    void ProcessGatewayCommand(const CCommand& command, CarrierType carrier, const Ack& ack) override;
    void ProcessRoutedData(const CCommand& command, CarrierType carrier) override;
    void CmdDataStream(const CCommand& command) override;
    void CmdDataDirected(const CCommand& command) override;
    void RemoteSessionEnded(const std::shared_ptr<rdasiolib::Carrier>& carrier, bool endFlag) override;
    // The record's place is free again.
    void LoginSucceeded() override { ReleaseUnclaimedPlace(); }

    // The records made at a caller's identification whose login has not succeeded yet.
    static uint32_t UnclaimedRecordCount();

    // Installs the LAN key block in place of a negotiation, once the partner has identified.
    void EncryptLANConnection();

private:
    // The accepting side's record, made once; false without a registry.
    bool MakeIncomingRecord();
    // The accepting side before its session was announced to the local processes.
    bool AwaitsSession() const;
    // True (logged) when the command came before the session and is not taken.
    bool DroppedBeforeSession(const CCommand& command);
    // One of the kMaxUnclaimedRecords places; false when all are taken.
    bool TakeUnclaimedPlace();
    void ReleaseUnclaimedPlace();
    void ArmRequestTimer();
    void RequestTimedOut();

    bool m_HoldsUnclaimedPlace = false;
    uint32_t m_UnclaimedAddress = 0;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_RequestTimer;
};

} // namespace rdnetwork
