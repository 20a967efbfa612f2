// The IPC server's relays of a local process's control-centre requests to the master: a packet
// for another ID (control type 58) goes out sealed with that ID's public key as the master hands
// it out, never plain; the process may leave a text waiting for the partner's authentication in
// the process's pending authentication texts, which it drops again with type 11. The reachability test (type 36) asks the master to try this computer's local
// addresses from outside.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class CProcessConnector;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdnetwork {

struct GetPublicKeyResponse;
class MasterRequestsInFlight;

class ControlCenterPacketRelay {
public:
    // Class-1 types received from the processes.
    static constexpr uint8_t kPacketType = 58;
    static constexpr uint8_t kRemovePendingType = 11;
    static constexpr uint8_t kPingClientType = 36;
    // The packet as it goes to the master (class 3).
    static constexpr uint8_t kMasterPacketType = 71;
    static constexpr uint8_t kMasterPacketKind = 2;
    static constexpr uint8_t kParamKind = 249;
    static constexpr uint8_t kMarkerSealed = 0x31;
    // Of the local addresses, how many the reachability test names, and its two ports.
    static constexpr std::size_t kPingAddresses = 3;
    static constexpr const wchar_t* kPingHttpPort = L"80";
    static constexpr const wchar_t* kPingTcpPort = L"5938";
    // Each key request and reachability test is a connection to the master that any local
    // process can ask for: so many of them may run at once for the processes of one OS session.
    static constexpr std::size_t kMaxMasterRequestsPerOSSession = 8;

    using KeyCallback = std::function<void(const GetPublicKeyResponse&)>;
    struct Links {
        // The master's answer comes once, on the I/O worker.
        std::function<void(uint32_t id, KeyCallback done)> requestPublicKey;
        std::function<void(rdhelper::BCommand& command, uint32_t senderId)> sendToMaster;
        std::function<std::vector<std::wstring>()> localAddresses;
        // `done` once the master answered or the attempt failed, on the I/O worker.
        std::function<void(const std::wstring& httpIn, const std::wstring& tcpIn, std::function<void()> done)> ping;

        static Links Defaults();
    };

    explicit ControlCenterPacketRelay(Links links = Links::Defaults());
    ~ControlCenterPacketRelay();
    ControlCenterPacketRelay(const ControlCenterPacketRelay&) = delete;
    ControlCenterPacketRelay& operator=(const ControlCenterPacketRelay&) = delete;

    // One of the three types of an established process: handled, true. Anything else: false.
    bool Receive(const rdhelper::BCommand& command, const std::shared_ptr<rdhelper::CProcessConnector>& sender);

    // The packet for the master, the payload sealed with the recipient's key; none when the key
    // is missing or unusable or sealing fails.
    static std::shared_ptr<rdhelper::BCommand> SealPacket(const rdhelper::BCommand& request, uint32_t senderId,
                                                          const GetPublicKeyResponse& key);
    // "a,b,c:" for the first kPingAddresses addresses.
    static std::wstring PingAddressText(const std::vector<std::wstring>& addresses);

private:
    void SendPacket(const rdhelper::BCommand& request, const std::shared_ptr<rdhelper::CProcessConnector>& sender);
    void PingClient(const std::shared_ptr<rdhelper::CProcessConnector>& sender);
    // False (logged) when the sender's OS session has its fill of requests running.
    bool AdmitRequest(const rdhelper::CProcessConnector& sender);

    const Links m_links;
    // Outlives the relay in the callbacks of requests still running.
    const std::shared_ptr<MasterRequestsInFlight> m_inFlight;
    // A local process can send these without end.
    const std::shared_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
};

} // namespace rdnetwork
