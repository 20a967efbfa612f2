// What a hole puncher does with each flow its partner sends through the router (HandleFlow), and
// the MTU tests it sends back on a punch report. The state machine that receives the flows stands
// behind IHolePunchFlowTarget: the handlers ask it which states are active, fire its events
// (queued behind the flow being processed) and reach the connection being set up through it.
//
// Only IPv4 paths are punched: an address that is not IPv4 is skipped with a log line, so the
// attempt ends through its time-out rather than with a connection that cannot be completed.
//
// A partner may send any flow any number of times: what its flows make this side log and send
// stays within the attempt's bounds, which the machine keeps.
#pragma once

#include "transport/UdpFlowMessage.h"
#include "transport/UdpSocketEvents.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rdasiolib {

class EmergingUdpConnection;

class IHolePunchFlowTarget {
public:
    enum class Event {
        ReceivedRequestUdp,
        PartnerCanSend,
        PartnerCanReceive,
        FirstHandshakeHandled,
        SecondHandshakeHandled,
        Succeeded,
    };

    virtual ~IHolePunchFlowTarget() = default;

    virtual EmergingUdpConnection& GetConnection() = 0;
    virtual bool IsInitiator() const = 0;
    virtual void SetSwitchPrepared() = 0;
    // The partner has already switched its session to UDP.
    virtual void SetPartnerSwitched() = 0;

    virtual bool IsPunching() const = 0;
    virtual bool IsSendPossible() const = 0;
    virtual bool IsReceivePossible() const = 0;
    virtual void Fire(Event event) = 0;
    // A filled queue for the send region.
    virtual void StartSending(const std::shared_ptr<rdudpsm::SendQueue>& queue) = 0;

    // The punching side of the machine.
    virtual void SendUDPPunches(const UdpFlowMessage& message) = 0;
    // Kinds 2 to 4 with this side's connectivity.
    virtual void SendConnectivityFlow(uint8_t kind) = 0;
    virtual void SetPartnerConnectionNumber(uint32_t partnerConnectionIdentifier) = 0;
    // Echoed in this side's punch reports.
    virtual void SetPartnerConnectivityByte2(uint8_t value) = 0;

    // Whether a line about the partner's input may be written: the attempt writes the first few,
    // the rest are only counted.
    virtual bool AdmitInputLine() = 0;
    // Input the attempt does not act on: counted, its line written as AdmitInputLine allows.
    virtual void DropInput(const std::wstring& line, int level) = 0;
    // Whether a flow of the kind may go out in answer to one of the partner's: each kind only as
    // often as a negotiation needs it; past that the answer is dropped as input.
    virtual bool TakeAnswer(uint8_t kind) = 0;

    // This side's announced features, its UDPPingVersion and its ClientID settings.
    virtual uint32_t GetFeatureFlags() const = 0;
    virtual int32_t GetPingVersionSetting() const = 0;
    virtual uint32_t GetClientId() const = 0;
};

// The datagram sizes the MTU tests try, in the order they are sent.
constexpr uint16_t kMtuTestSmall = 448;
constexpr uint16_t kMtuTestLarge = 1008;
// Added to a reported MTU test length for the datagram size.
constexpr uint16_t kMtuTestOverhead = 80;
// A flow's address text as a field of a log line.
std::wstring AddressLogField(const std::string& text);

void HandleFlow(const UdpFlowMessage& message, IHolePunchFlowTarget& target);

// The initiator's opening flow: this side's features, connection number and ping version.
void SendHandshake(IHolePunchFlowTarget& target);
void ProcessHandshake(const UdpFlowMessage& message, IHolePunchFlowTarget& target);
void ProcessHandshake2(const UdpFlowMessage& message, IHolePunchFlowTarget& target);
// The partner's handshake values onto the connection.
void ApplyHandshake(const UdpFlowMessage& message, IHolePunchFlowTarget& target);

// A flow of the kind with nothing else set, to the partner through the router.
void SendFlow(const UdpFlowMessage& message, IHolePunchFlowTarget& target);

// An MTU test datagram of `length` payload bytes to the connection's current remote endpoint.
rdudpsm::NextPacket::SendTask MakeMtuTestTask(uint16_t length, IHolePunchFlowTarget& target);
// The small test, then the large one.
void SendMtuTests(IHolePunchFlowTarget& target);

} // namespace rdasiolib
