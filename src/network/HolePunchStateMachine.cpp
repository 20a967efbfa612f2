// The hole-punch state machine: the three socket regions, a region that takes every ping and flow
// for the whole attempt, and the negotiation region from the start through the handshake, the
// master pings and punching to the point where both directions are known to work.
#include "network/HolePunchMachine.h"

#include "transport/CMasterConnectorAsio.h"
#include "transport/HolePunchFlow.h"
#include "transport/UdpFlowMessage.h"
#include "transport/UdpPingPacket.h"
#include "transport/UdpSocketRegions.h"

#include <boost/format.hpp>

#include <atomic>

namespace rdnetwork {

namespace {

namespace sm = rdasiolib::rdudpsm;
namespace msmf = boost::msm::front;
namespace mpl = boost::mpl;
using rdasiolib::EmergingUdpConnection;
using rdasiolib::IHolePunchFlowTarget;
using rdasiolib::UdpFlowMessage;
using rdasiolib::UdpPingPacket;
using Endpoint = HolePunchMachine::UdpEndpoint;

// Events of the pings-and-flows and negotiation regions.
struct ReceivedFlow {
    UdpFlowMessage flow;
    // Empty when the flow came through the router.
    Endpoint sender;
};
struct ReceivedPing {
    UdpPingPacket ping;
    Endpoint sender;
};
struct ReceivedSwitchedToUdp {};
struct ReceivedRequestUdp {};
struct FirstHandshakeHandled {};
struct SecondHandshakeHandled {};
struct ReceivedPingOk {};
struct PingResponseTimeout {};
struct UdpConnReceived {
    rdhelper::rdudp::UdpConnectivity connectivity;
};
struct ReceivedFirstPunch {
    UdpFlowMessage flow;
};
struct PartnerCanSend {};
struct PartnerCanReceive {};

struct PunchingFlag {};
struct SendPossibleFlag {};
struct ReceivePossibleFlag {};

struct InitialState : msmf::state<sm::StateBase> {};
struct WaitingForHandshake : msmf::state<sm::StateBase> {};
struct WaitForUdpRequest : msmf::state<sm::StateBase> {};
struct SendingMasterPings : msmf::state<sm::StateBase> {};
// The two-second wait for a ping server's answer; its timer comes with the time-out handling.
struct WaitingForPingResponse : msmf::state<sm::StateBase> {};
struct WaitingForUdpConn : msmf::state<sm::StateBase> {};
struct Punching : msmf::state<sm::StateBase> {
    using flag_list = mpl::vector1<PunchingFlag>;
};
struct PunchReceived : msmf::state<sm::StateBase> {};
struct SendPossible : msmf::state<sm::StateBase> {
    using flag_list = mpl::vector1<SendPossibleFlag>;
};
struct ReceivePossible : msmf::state<sm::StateBase> {
    using flag_list = mpl::vector1<ReceivePossibleFlag>;
};
struct SendReceivePossible : msmf::state<sm::StateBase> {};
struct HandlingPingsAndFlows : msmf::state<sm::StateBase> {};

template <class Fsm>
void Log(const Fsm& fsm, const std::wstring& text, int level = rdhelper::LogLevel::Info)
{
    sm::LogUdpState(fsm, text, level);
}

// The flow handlers' view of the machine.
template <class Fsm>
class FlowTarget : public IHolePunchFlowTarget {
public:
    explicit FlowTarget(Fsm& fsm) : m_Fsm(fsm) {}

    EmergingUdpConnection& GetConnection() override { return *m_Fsm.GetConnection(); }
    bool IsInitiator() const override { return m_Fsm.IsInitiator(); }
    void SetSwitchPrepared() override { m_Fsm.SetSwitchPrepared(); }
    void SetPartnerSwitched() override { m_Fsm.partnerSwitched = true; }
    bool IsPunching() const override { return m_Fsm.template is_flag_active<PunchingFlag>(); }
    bool IsSendPossible() const override { return m_Fsm.template is_flag_active<SendPossibleFlag>(); }
    bool IsReceivePossible() const override { return m_Fsm.template is_flag_active<ReceivePossibleFlag>(); }
    void Fire(Event event) override
    {
        switch (event) {
        case Event::ReceivedRequestUdp: m_Fsm.process_event(ReceivedRequestUdp{}); break;
        case Event::PartnerCanSend: m_Fsm.process_event(PartnerCanSend{}); break;
        case Event::PartnerCanReceive: m_Fsm.process_event(PartnerCanReceive{}); break;
        case Event::FirstHandshakeHandled: m_Fsm.process_event(FirstHandshakeHandled{}); break;
        case Event::SecondHandshakeHandled: m_Fsm.process_event(SecondHandshakeHandled{}); break;
        case Event::Succeeded: m_Fsm.process_event(sm::Succeeded{}); break;
        }
    }
    void StartSending(const std::shared_ptr<sm::SendQueue>& queue) override
    {
        m_Fsm.process_event(sm::SendingStarted{queue});
    }
    void SendUDPPunches(const UdpFlowMessage& message) override { m_Fsm.SendUDPPunches(message); }
    void SendConnectivityFlow(uint8_t kind) override { m_Fsm.SendConnectivityFlow(kind); }
    void SetPartnerConnectionNumber(uint32_t partnerConnectionIdentifier) override
    {
        if (m_Fsm.GetConnection()->SupportsCarrierSwitch())
            return;
        m_Fsm.GetConnection()->SetExpectedConnectionNumber(
            uint16_t(partnerConnectionIdentifier + m_Fsm.parameters.partnerId));
    }
    void SetPartnerConnectivityByte2(uint8_t value) override { m_Fsm.connectivity.segment1Value2 = value; }
    uint32_t GetFeatureFlags() const override { return m_Fsm.parameters.featureFlags; }
    int32_t GetPingVersionSetting() const override { return m_Fsm.parameters.pingVersion; }
    uint32_t GetClientId() const override { return m_Fsm.parameters.clientId; }

private:
    Fsm& m_Fsm;
};

template <class Fsm>
FlowTarget<Fsm> TargetOf(Fsm& fsm)
{
    return FlowTarget<Fsm>(fsm);
}

bool HandshakeCapable(const HolePunchParameters& parameters)
{
    return parameters.partnerProtocolVersion > 38 || parameters.meetingRoute;
}

struct LegacyResponder {
    template <class Event, class Fsm, class Source, class Target>
    bool operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        return !HandshakeCapable(fsm.parameters) && !fsm.IsInitiator();
    }
};
struct LegacyInitiator {
    template <class Event, class Fsm, class Source, class Target>
    bool operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        return !HandshakeCapable(fsm.parameters) && fsm.IsInitiator();
    }
};
struct HandshakeResponder {
    template <class Event, class Fsm, class Source, class Target>
    bool operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        return HandshakeCapable(fsm.parameters) && !fsm.IsInitiator();
    }
};
struct HandshakeInitiator {
    template <class Event, class Fsm, class Source, class Target>
    bool operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        return HandshakeCapable(fsm.parameters) && fsm.IsInitiator();
    }
};

struct SendHandshake {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        Log(fsm, L"send handshake");
        auto target = TargetOf(fsm);
        rdasiolib::SendHandshake(target);
    }
};

// The receive region listens before the first ping leaves. The pings to the two ping servers join
// the queue with the ping handling; an empty queue already moves the negotiation on to the wait.
struct SendMasterPings {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        fsm.process_event(sm::StartReceiving{});
        fsm.process_event(sm::SendingStarted{fsm.MasterPings()});
        Log(fsm, L"sending master pings ...");
    }
};

// Asks the partner to punch (the initiator) or publishes this side (the responder). A side that
// may not punch fails before it invites the partner.
struct StartPunching {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        fsm.BeginPunching();
    }
};

struct RequestUdpConn {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        const HolePunchParameters& parameters = fsm.parameters;
        if (parameters.online && !parameters.online()) {
            RD_LOG(rdhelper::LogLevel::Error, L"RequestUdpConn: Rondelmark is offline");
            fsm.process_event(sm::FatalError{});
            return;
        }
        // The master's answer arrives as UdpConnReceived with the master request.
    }
};

struct StoreUdpConnectivity {
    template <class Fsm, class Source, class Target>
    void operator()(const UdpConnReceived& event, Fsm& fsm, Source&, Target&) const
    {
        fsm.connectivity = event.connectivity;
        fsm.BeginPunching();
    }
};

struct SendPunchesBack {
    template <class Fsm, class Source, class Target>
    void operator()(const ReceivedFirstPunch& event, Fsm& fsm, Source&, Target&) const
    {
        fsm.SendUDPPunches(event.flow);
        Log(fsm, L"received punch");
    }
};

template <const wchar_t* Text>
struct LogText {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        Log(fsm, Text);
    }
};
constexpr wchar_t kReceivePossible[] = L"UDP receive possible";
constexpr wchar_t kSendPossible[] = L"UDP send possible";

// A partner that takes the carrier switch needs no switch-over flows: the attempt ends here.
struct ReportSendReceivePossible {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        Log(fsm, L"send/receive possible");
        if (fsm.GetConnection()->SupportsCarrierSwitch())
            fsm.process_event(sm::Succeeded{});
    }
};

struct HandleFlow {
    template <class Fsm, class Source, class Target>
    void operator()(const ReceivedFlow& event, Fsm& fsm, Source&, Target&) const
    {
        auto target = TargetOf(fsm);
        rdasiolib::HandleFlow(event.flow, target);
    }
};

struct HandlePing {
    template <class Fsm, class Source, class Target>
    void operator()(const ReceivedPing& event, Fsm& fsm, Source&, Target&) const
    {
        fsm.ProcessPing(event);
    }
};

struct HandleCmdDisconnectSwitchedToUdp {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        Log(fsm, L"UHP.CMD_DISCONNECT_SWITCHEDTOUDP received");
        fsm.process_event(sm::Succeeded{});
    }
};

struct HolePunchSMFront;
using Back = boost::msm::back::state_machine<HolePunchSMFront>;

struct HolePunchSMFront : sm::SocketRegionsFront<HolePunchSMFront> {
    HolePunchSMFront(std::shared_ptr<EmergingUdpConnection> connection, HolePunchParameters parameters, bool initiator,
                     ResultCallback onResult, ClosedCallback onClosed)
        : SocketRegionsFront(std::move(connection), std::move(onResult), std::move(onClosed), initiator),
          parameters(std::move(parameters))
    {
    }

    using initial_state = sm::SocketInitialStates<HandlingPingsAndFlows, InitialState>;

    // clang-format off
    // Two lists: an mpl vector takes at most twenty entries at once.
    using StartRows = mpl::vector<
        //        source                  event                   target                  action                                         guard
        msmf::Row<HandlingPingsAndFlows,  ReceivedFlow,           msmf::none,             HandleFlow,                                    msmf::none>,
        msmf::Row<HandlingPingsAndFlows,  ReceivedPing,           msmf::none,             HandlePing,                                    msmf::none>,
        msmf::Row<HandlingPingsAndFlows,  ReceivedSwitchedToUdp,  msmf::none,             HandleCmdDisconnectSwitchedToUdp,              msmf::none>,
        msmf::Row<InitialState,           msmf::none,             WaitForUdpRequest,      msmf::none,                                    LegacyResponder>,
        msmf::Row<InitialState,           msmf::none,             SendingMasterPings,     SendMasterPings,                               LegacyInitiator>,
        msmf::Row<InitialState,           msmf::none,             WaitingForHandshake,    msmf::none,                                    HandshakeResponder>,
        msmf::Row<InitialState,           msmf::none,             WaitingForHandshake,    SendHandshake,                                 HandshakeInitiator>,
        msmf::Row<WaitingForHandshake,    FirstHandshakeHandled,  WaitForUdpRequest,      msmf::none,                                    msmf::none>,
        msmf::Row<WaitingForHandshake,    SecondHandshakeHandled, SendingMasterPings,     SendMasterPings,                               msmf::none>,
        msmf::Row<WaitForUdpRequest,      ReceivedRequestUdp,     SendingMasterPings,     SendMasterPings,                               msmf::none>,
        msmf::Row<SendingMasterPings,     sm::AllPacketsSent,     WaitingForPingResponse, msmf::none,                                    msmf::none>,
        msmf::Row<WaitingForPingResponse, ReceivedPingOk,         Punching,               StartPunching,                                 msmf::none>,
        msmf::Row<WaitingForPingResponse, PingResponseTimeout,    WaitingForUdpConn,      RequestUdpConn,                                msmf::none>,
        msmf::Row<WaitingForUdpConn,      UdpConnReceived,        Punching,               StoreUdpConnectivity,                          msmf::none>>;
    using PathRows = mpl::vector<
        msmf::Row<Punching,               ReceivedFirstPunch,     PunchReceived,          SendPunchesBack,                               msmf::none>,
        msmf::Row<Punching,               PartnerCanReceive,      msmf::none,             msmf::Defer,                                   msmf::none>,
        msmf::Row<PunchReceived,          PartnerCanSend,         ReceivePossible,        LogText<kReceivePossible>,                     msmf::none>,
        msmf::Row<PunchReceived,          PartnerCanReceive,      SendPossible,           LogText<kSendPossible>,                        msmf::none>,
        msmf::Row<SendPossible,           PartnerCanSend,         SendReceivePossible,    ReportSendReceivePossible,                     msmf::none>,
        msmf::Row<SendPossible,           PartnerCanReceive,      msmf::none,             msmf::none,                                    msmf::none>,
        msmf::Row<ReceivePossible,        PartnerCanReceive,      SendReceivePossible,    ReportSendReceivePossible,                     msmf::none>,
        msmf::Row<ReceivePossible,        PartnerCanSend,         msmf::none,             msmf::none,                                    msmf::none>,
        msmf::Row<SendReceivePossible,    PartnerCanSend,         msmf::none,             msmf::none,                                    msmf::none>,
        msmf::Row<SendReceivePossible,    PartnerCanReceive,      msmf::none,             msmf::none,                                    msmf::none>>;
    // clang-format on
    using OwnRows = typename mpl::copy<PathRows, mpl::back_inserter<StartRows>>::type;
    using transition_table = sm::SocketRegionTable<OwnRows>;

    Back& Machine() { return static_cast<Back&>(*this); }

    void DispatchCmd(const rdhelper::CCommand& command, const Endpoint& sender)
    {
        switch (command.GetType()) {
        case rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP: Machine().process_event(ReceivedSwitchedToUdp{}); break;
        case rdhelper::CMD_UDPFLOWCONTROL:
            // Shorter flows and pings are dropped without a line.
            if (std::optional<UdpFlowMessage> flow = UdpFlowMessage::FromCommand(command))
                Machine().process_event(ReceivedFlow{*flow, sender});
            break;
        case rdhelper::CMD_UDPPING:
            if (std::optional<UdpPingPacket> ping = UdpPingPacket::FromCommand(command))
                Machine().process_event(ReceivedPing{*ping, sender});
            break;
        default:
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"UHP.DispatchCmd: ignore ccmd type %1%") % command.GetType());
            break;
        }
    }

    // The pings to the ping servers; filled with the ping handling.
    std::shared_ptr<sm::SendQueue> MasterPings() { return std::make_shared<sm::SendQueue>(); }

    // The connectivity answers, punches and MTU tests are read here with the ping handling.
    void ProcessPing(const ReceivedPing&) {}

    // The batch of punches at the partner's published addresses comes with the punching.
    void SendUDPPunches(const UdpFlowMessage&) {}

    // A flow of the kind with this side's connection identifier; the published addresses and
    // ports join it with the punching.
    void SendConnectivityFlow(uint8_t kind)
    {
        UdpFlowMessage flow(kind);
        flow.SetWord(GetConnection()->GetConnectionId());
        auto target = TargetOf(Machine());
        rdasiolib::SendFlow(flow, target);
    }

    void BeginPunching()
    {
        Log(Machine(), L"punching");
        if (parameters.punchingAllowed && !parameters.punchingAllowed()) {
            Log(Machine(), L"punching is not allowed", rdhelper::LogLevel::Warning);
            Machine().process_event(sm::FatalError{});
            return;
        }
        auto target = TargetOf(Machine());
        if (IsInitiator()) {
            Log(Machine(), L"PingOK.RequestUDP");
            Log(Machine(), L"send UDPFLOW_REQUESTUDP");
            UdpFlowMessage request(UdpFlowMessage::UDPFLOW_REQUESTUDP);
            request.SetByteB(connectivity.segment1Value2);
            rdasiolib::SendFlow(request, target);
        } else {
            Log(Machine(), L"PingOK.PunchInit");
            SendConnectivityFlow(UdpFlowMessage::UDPFLOW_PUNCHINIT);
        }
    }

    const HolePunchParameters parameters;
    rdhelper::rdudp::UdpConnectivity connectivity;
    std::atomic<bool> partnerSwitched{false};
};

class HolePunchMachineImpl : public HolePunchMachine {
public:
    explicit HolePunchMachineImpl(std::shared_ptr<Back> machine) : m_Machine(std::move(machine)) {}

    void Start() override { m_Machine->start(); }
    void Stop() override { sm::StopMachine(*m_Machine); }
    void DispatchCmd(const rdhelper::CCommand& command, const Endpoint& sender) override
    {
        m_Machine->DispatchCmd(command, sender);
    }
    void Raise(Signal signal) override
    {
        switch (signal) {
        case Signal::ReceivedPingOk: m_Machine->process_event(ReceivedPingOk{}); break;
        case Signal::PingResponseTimeout: m_Machine->process_event(PingResponseTimeout{}); break;
        case Signal::ReceivedFirstPunch: m_Machine->process_event(ReceivedFirstPunch{}); break;
        }
    }
    bool IsPartnerSwitchedToUdp() const override { return m_Machine->partnerSwitched; }
    std::wstring ActiveStates() const override
    {
        std::wstring states;
        for (int region = 0; region < Back::nr_regions::value; ++region) {
            const sm::StateBase* state = m_Machine->get_state_by_id(m_Machine->current_state()[region]);
            states += (region ? L"|" : L"") + (state ? sm::TypeName(typeid(*state)) : std::wstring(L"?"));
        }
        return states;
    }

private:
    const std::shared_ptr<Back> m_Machine;
};

} // namespace

std::shared_ptr<HolePunchMachine> HolePunchMachine::Create(
    std::shared_ptr<EmergingUdpConnection> connection, HolePunchParameters parameters, bool initiator,
    rdasiolib::UdpConnectionCreatorBackend::ResultCallback onResult,
    rdasiolib::UdpConnectionCreatorBackend::ClosedCallback onClosed)
{
    return std::make_shared<HolePunchMachineImpl>(std::make_shared<Back>(
        std::move(connection), std::move(parameters), initiator, std::move(onResult), std::move(onClosed)));
}

} // namespace rdnetwork
