// The hole-punch state machine: the three socket regions, a region that takes every ping and flow
// for the whole attempt, and the negotiation region from the start through the handshake, the
// master pings and punching to the point where both directions are known to work.
#include "network/HolePunchMachine.h"

#include "core/LittleEndian.h"
#include "transport/CMasterConnectorAsio.h"
#include "transport/HolePunchFlow.h"
#include "transport/UdpFlowMessage.h"
#include "transport/UdpPingPacket.h"
#include "transport/UdpSocketRegions.h"

#include <boost/asio/ip/address.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <set>
#include <tuple>
#include <utility>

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
using rdhelper::rdudp::UdpConnectivity;

constexpr std::chrono::seconds kPingResponseTimeout{2};
// The clamp of UDPMaxPunches.
constexpr int32_t kMaxPublicPunches = 20;
constexpr std::size_t kMaxPublishedLocalAddresses = 5;
// What a peer can make one attempt hold or send: a negotiation needs a few send batches (punches
// or MTU tests) and punch reports, so repeats beyond these are dropped rather than answered.
constexpr std::size_t kMaxSendBatches = 12;
constexpr std::size_t kMaxPunchReports = 64;
// Flows of one kind sent in answer to the partner's: a negotiation answers at most each of the
// partner's MTU tests, two a batch, and any other kind fewer times.
constexpr std::size_t kMaxAnswersPerKind = 2 * kMaxSendBatches;
// Lines about input that was dropped or not understood; past these it is only counted.
constexpr uint64_t kLoggedInputLines = 16;

// Events of the pings-and-flows and negotiation regions.
struct ReceivedFlow {
    UdpFlowMessage flow;
    // Empty when the flow came through the router.
    Endpoint sender;
};
struct ReceivedPing {
    UdpPingPacket ping;
    Endpoint sender;
    // The payload length that arrived.
    std::size_t length = 0;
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
struct HandshakeFlag {};
struct SendPossibleFlag {};
struct ReceivePossibleFlag {};

struct InitialState : msmf::state<sm::StateBase> {};
struct WaitingForHandshake : msmf::state<sm::StateBase> {
    using flag_list = mpl::vector1<HandshakeFlag>;
};
struct WaitForUdpRequest : msmf::state<sm::StateBase> {};
struct SendingMasterPings : msmf::state<sm::StateBase> {};
// The wait for a ping server's answer: without one in time the master server is asked instead.
struct WaitingForPingResponse : msmf::state<sm::StateBase> {
    template <class Event, class Fsm>
    void on_entry(const Event&, Fsm& fsm)
    {
        const std::shared_ptr<EmergingUdpConnection>& connection = fsm.GetConnection();
        timer = std::make_shared<rdhelper::CDeadlineTimer>(connection->GetStrand().GetIOService());
        timer->ExpiresAfter(kPingResponseTimeout);
        timer->AsyncWait(sm::OnConnectionStrand(
            connection, [machine = sm::LockMachine(fsm)](const boost::system::error_code& error) {
                OnPingResponseTimeout(*machine, error);
            }));
    }
    template <class Event, class Fsm>
    void on_exit(const Event&, Fsm&)
    {
        if (timer)
            timer->Cancel();
    }

    template <class Fsm>
    static void OnPingResponseTimeout(Fsm& fsm, const boost::system::error_code& error)
    {
        if (error || fsm.template is_flag_active<boost::msm::TerminateFlag>())
            return;
        sm::LogUdpState(fsm, L"timeout waiting for ping response", rdhelper::LogLevel::Info);
        fsm.process_event(PingResponseTimeout{});
    }

    std::shared_ptr<rdhelper::CDeadlineTimer> timer;
};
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
        case Event::PartnerCanReceive:
            // Kept until the first punch; one kept report is enough, more would only pile up.
            if (IsPunching() && std::exchange(m_Fsm.canReceiveKept, true)) {
                m_Fsm.Drop(boost::wformat(L"UHP: a further test report while punching dropped"));
                break;
            }
            m_Fsm.process_event(PartnerCanReceive{});
            break;
        case Event::FirstHandshakeHandled: m_Fsm.process_event(FirstHandshakeHandled{}); break;
        case Event::SecondHandshakeHandled: m_Fsm.process_event(SecondHandshakeHandled{}); break;
        case Event::Succeeded: m_Fsm.process_event(sm::Succeeded{}); break;
        }
    }
    void StartSending(const std::shared_ptr<sm::SendQueue>& queue) override
    {
        if (m_Fsm.TakeSendBatch(L"StartSending"))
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
    void SetPartnerConnectivityByte2(uint8_t value) override { m_Fsm.partnerConnectivityByte2 = value; }
    bool AdmitInputLine() override { return m_Fsm.LogInput(); }
    void DropInput(const std::wstring& line, int level) override { m_Fsm.Drop(line, level); }
    bool TakeAnswer(uint8_t kind) override { return m_Fsm.TakeAnswer(kind); }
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

struct SendMasterPings {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        fsm.PingTheServers();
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
            RD_LOG(rdhelper::LogLevel::Critical, L"RequestUdpConn: Rondelmark is offline");
            fsm.process_event(sm::FatalError{});
            return;
        }
        fsm.RequestConnectivity();
    }
};

struct StoreUdpConnectivity {
    template <class Fsm, class Source, class Target>
    void operator()(const UdpConnReceived& event, Fsm& fsm, Source&, Target&) const
    {
        // The master's record replaces everything a ping server's answer left, ports included.
        fsm.connectivity = event.connectivity;
        fsm.partnerConnectivityByte2 = 0;
        fsm.LogConnectivity();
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

// The attempt ends while it waits for the ping servers: the timer goes with it, rather than
// holding the machine until it expires.
struct CancelPingResponseTimer {
    template <class Event, class Fsm, class Target>
    void operator()(const Event&, Fsm&, WaitingForPingResponse& source, Target&) const
    {
        if (source.timer)
            source.timer->Cancel();
    }
};

struct HandleFlow {
    template <class Fsm, class Source, class Target>
    void operator()(const ReceivedFlow& event, Fsm& fsm, Source&, Target&) const
    {
        // A report moves the remote endpoint: only to where this side punched, or the partner or
        // the router could aim this side's datagrams at any host.
        if (event.flow.GetKind() == UdpFlowMessage::UDPFLOW_PUNCHRECEIVED && !fsm.Punched(event.flow))
            return;
        // The handshake sets the connection's terms once, before anything is punched.
        const uint8_t kind = event.flow.GetKind();
        if ((kind == UdpFlowMessage::UDPFLOW_HANDSHAKE || kind == UdpFlowMessage::UDPFLOW_HANDSHAKE2) &&
            !fsm.template is_flag_active<HandshakeFlag>()) {
            fsm.Drop(boost::wformat(L"UHP.HandleFlow: handshake %1% outside the handshake dropped") % int(kind));
            return;
        }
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
        msmf::Row<WaitingForPingResponse, sm::Succeeded,          msmf::none,             CancelPingResponseTimer,                       msmf::none>,
        msmf::Row<WaitingForPingResponse, sm::FatalError,         msmf::none,             CancelPingResponseTimer,                       msmf::none>,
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
        case rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP:
            if (!FromRouterOrPartner(command, sender))
                break;
            Machine().process_event(ReceivedSwitchedToUdp{});
            break;
        case rdhelper::CMD_UDPFLOWCONTROL:
            // Shorter flows and pings are dropped without a line.
            if (std::optional<UdpFlowMessage> flow = UdpFlowMessage::FromCommand(command))
                if (FromRouterOrPartner(command, sender))
                    Machine().process_event(ReceivedFlow{*flow, sender});
            break;
        case rdhelper::CMD_UDPPING:
            if (std::optional<UdpPingPacket> ping = UdpPingPacket::FromCommand(command))
                Machine().process_event(ReceivedPing{*ping, sender, command.GetLength()});
            break;
        default:
            if (LogInput())
                RD_LOG(rdhelper::LogLevel::Warning,
                       boost::wformat(L"UHP.DispatchCmd: ignore ccmd type %1%") % command.GetType());
            break;
        }
    }

    // Flows and the switch-over travel the router; on the socket only the partner's proven
    // endpoint may send them, or anyone could redirect or end the attempt.
    bool FromRouterOrPartner(const rdhelper::CCommand& command, const Endpoint& sender)
    {
        if (sender == Endpoint())
            return true;
        rdasiolib::IUdpSocket* socket = GetConnection()->GetSocket();
        if (socket && sender == socket->GetRemoteEndpoint())
            return true;
        Drop(boost::wformat(L"UHP.DispatchCmd: ccmd type %1% from %2% dropped") % command.GetType() % Text(sender));
        return false;
    }

    void Drop(const boost::wformat& line) { Drop(line.str(), rdhelper::LogLevel::Verbose); }
    void Drop(const std::wstring& line, int level)
    {
        ++dropped;
        if (LogInput())
            RD_LOG(level, line);
    }

    // Anyone can send datagrams to the socket: only the first few lines about them are written.
    bool LogInput() { return ++inputLines <= kLoggedInputLines; }

    // Every batch sent for the negotiation counts; a full count drops the batch.
    bool TakeSendBatch(const wchar_t* what)
    {
        if (sendBatches == kMaxSendBatches) {
            Drop(boost::wformat(L"UHP.%1%: the attempt has sent all its batches, dropped") % what);
            return false;
        }
        ++sendBatches;
        return true;
    }

    bool TakeAnswer(uint8_t kind)
    {
        std::size_t& sent = answers[kind];
        if (sent == kMaxAnswersPerKind) {
            Drop(boost::wformat(L"UHP: the attempt has sent all its answers of kind %1%, dropped") % int(kind));
            return false;
        }
        ++sent;
        return true;
    }

    // Whether a punch report names an endpoint this side punched.
    bool Punched(const UdpFlowMessage& report)
    {
        boost::system::error_code error;
        const boost::asio::ip::address address = boost::asio::ip::make_address(report.GetAddressText(), error);
        if (error || !punched.count(Endpoint(address, report.GetFirstPort()))) {
            Drop(boost::wformat(L"UHP.HandleFlow: report of a punch at %1%:%2% that was never sent dropped") %
                 rdasiolib::AddressLogField(report.GetAddressText()) % report.GetFirstPort());
            return false;
        }
        return true;
    }

    static std::wstring Text(const Endpoint& endpoint)
    {
        return rdhelper::Utf82WString(endpoint.address().to_string()) + L":" + std::to_wstring(endpoint.port());
    }

    // The receive region listens before the first ping leaves. Without both ping servers nothing
    // can tell this side its public address.
    void PingTheServers()
    {
        if (parameters.pingDestination1.empty() || parameters.pingDestination2.empty()) {
            Machine().process_event(sm::FatalError{});
            return;
        }
        std::vector<Endpoint> servers;
        for (const std::string& destination : {parameters.pingDestination1, parameters.pingDestination2}) {
            boost::system::error_code error;
            const boost::asio::ip::address address = boost::asio::ip::make_address(destination, error);
            if (error) {
                // No answer could come: end now rather than at the establish time-out.
                Log(Machine(), L"ping destination is no IP address: " + rdasiolib::AddressLogField(destination),
                    rdhelper::LogLevel::Error);
                Machine().process_event(sm::FatalError{});
                return;
            }
            servers.emplace_back(address, kPingServerPort);
        }
        pingServers = servers;
        Machine().process_event(sm::StartReceiving{});
        auto queue = std::make_shared<sm::SendQueue>();
        const uint8_t kinds[] = {UdpPingPacket::kMasterPing1, UdpPingPacket::kMasterPing2};
        for (std::size_t i = 0; i < servers.size(); ++i) {
            UdpPingPacket ping(kinds[i]);
            ping.SetConnectivityFlags(UdpPingPacket::kMasterPingFlags);
            ping.SetSenderId(parameters.clientId);
            ping.SetConnectionIdentifier(GetConnection()->GetConnectionId());
            queue->push_back(Task(ping, servers[i]));
        }
        Machine().process_event(sm::SendingStarted{queue});
    }

    sm::NextPacket::SendTask Task(const UdpPingPacket& ping, const Endpoint& destination)
    {
        sm::NextPacket::SendTask task;
        task.packet = GetConnection()->MakeDatagram(ping.ToCommand());
        task.destination = destination;
        return task;
    }

    void ProcessPing(const ReceivedPing& event)
    {
        switch (event.ping.GetKind()) {
        case UdpPingPacket::kPunch: HandlePunch(event.ping, event.sender); break;
        case UdpPingPacket::kMtuTest: HandleMtuTest(event.ping, event.sender, event.length); break;
        case UdpPingPacket::kConnectivityAnswer: HandleConnectivityAnswer(event.ping, event.sender); break;
        default:
            if (LogInput())
                Log(Machine(),
                    (boost::wformat(L"UHP.HandlePing unhandled ping %1%!") % int(event.ping.GetKind())).str(),
                    rdhelper::LogLevel::Warning);
            break;
        }
    }

    // Only the ping servers this attempt asked may say where this side can be reached, each once:
    // their address is easily forged, and every answer adds its ports.
    void HandleConnectivityAnswer(const UdpPingPacket& ping, const Endpoint& sender)
    {
        if (std::find(pingServers.begin(), pingServers.end(), sender) == pingServers.end() ||
            std::find(answeredServers.begin(), answeredServers.end(), sender) != answeredServers.end()) {
            Drop(boost::wformat(L"UHP.HandlePing: connectivity answer from %1% dropped") % Text(sender));
            return;
        }
        answeredServers.push_back(sender);
        connectivity.notAvailable = 0;
        connectivity.address = ping.GetAddressText();
        connectivity.segment1Value3 = ping.GetConnectivityValue();
        connectivity.segment2Value = ping.GetConnectivityFlags();
        connectivity.segment1Value1 = ping.GetConnectivityByte1();
        connectivity.segment1Value2 = ping.GetConnectivityByte2();
        // All twenty, zeros included: a second answer lands behind the first.
        constexpr std::size_t kPortsOffset = 28;
        for (std::size_t i = 0; i < UdpPingPacket::kMaxPorts; ++i)
            connectivity.ports.push_back(rdhelper::ReadLittleEndian<uint16_t>(&ping.Bytes()[kPortsOffset + 2 * i]));
        LogConnectivity();
        Machine().process_event(ReceivedPingOk{});
    }

    void LogConnectivity()
    {
        std::wstring line = L"connectivity: a=" + rdasiolib::AddressLogField(connectivity.address);
        for (const uint16_t port : connectivity.ports) {
            if (port == 0)
                break;
            line += L" p=" + std::to_wstring(port);
        }
        Log(Machine(), line);
    }

    // The partner aims its punches at what this side published; a punch naming anything else
    // is not the partner's and must not reach it as a report, or it would redirect the partner.
    void HandlePunch(const UdpPingPacket& punch, const Endpoint& sender)
    {
        const std::string aimedAt = punch.GetAddressText();
        const uint16_t aimedPort = punch.GetFirstPort();
        // Punches come over the socket; one through the router names no path.
        if (sender == Endpoint() || !published.count({aimedAt, aimedPort})) {
            Drop(boost::wformat(L"UHP.HandlePunch: punch from %1% at %2%:%3% dropped") % Text(sender) %
                 rdasiolib::AddressLogField(aimedAt) % aimedPort);
            return;
        }
        // The first punch always counts; after it each sender and aim is reported once, and only
        // so many at all: anyone who reaches the port knows the address it sent to.
        const bool first = Machine().template is_flag_active<PunchingFlag>();
        const auto aim = std::make_tuple(sender, aimedAt, aimedPort);
        const bool known = reported.count(aim) != 0;
        if (!first && (known || reported.size() == kMaxPunchReports)) {
            Drop(boost::wformat(L"UHP.HandlePunch: punch from %1% at %2%:%3% %4%, dropped") % Text(sender) %
                 rdasiolib::AddressLogField(aimedAt) % aimedPort % (known ? L"already reported" : L"over the limit"));
            return;
        }
        if (!known && reported.size() < kMaxPunchReports)
            reported.insert(aim);
        if (std::find(punchSources.begin(), punchSources.end(), sender) == punchSources.end())
            punchSources.push_back(sender);

        UdpFlowMessage flow;
        const std::string senderText = sender.address().to_string();
        flow.SetAddressText(senderText.substr(0, UdpFlowMessage::kMaxAddressLength));
        flow.SetFirstPort(sender.port());
        flow.SetWord(GetConnection()->GetConnectionId());
        flow.SetByteA(connectivity.segment1Value1);
        flow.SetByteB(partnerConnectivityByte2);
        const std::wstring seen = rdhelper::Utf82WString(senderText) + L":" + std::to_wstring(sender.port());
        if (first) {
            Log(Machine(), L"punch received a=" + seen);
            Machine().process_event(ReceivedFirstPunch{flow});
        } else {
            Log(Machine(), L"punch ignored a=" + seen);
        }
        flow.SetAddressField(punch.GetAddressField());
        flow.SetFirstPort(aimedPort);
        flow.SetKind(UdpFlowMessage::UDPFLOW_PUNCHRECEIVED);
        Log(Machine(), L"send UDPFLOW_PUNCHRECEIVED");
        GetConnection()->SendCommand(flow.ToCommand());
    }

    // The partner sends its tests from where its punches came; a test from anywhere else would
    // tell the partner of a path that was never proven.
    // A test shorter than the length it names proves no path for that size.
    void HandleMtuTest(const UdpPingPacket& test, const Endpoint& sender, std::size_t length)
    {
        if (std::find(punchSources.begin(), punchSources.end(), sender) == punchSources.end() ||
            length < test.GetLength()) {
            Drop(boost::wformat(L"UHP.HandleMtuTest: test from %1% (%2% of %3% bytes) dropped") % Text(sender) %
                 length % test.GetLength());
            return;
        }
        if (!TakeAnswer(UdpFlowMessage::UDPFLOW_MTUTESTRECEIVED))
            return;
        UdpFlowMessage flow(UdpFlowMessage::UDPFLOW_MTUTESTRECEIVED);
        flow.SetValue(test.GetLength());
        Log(Machine(), (boost::wformat(L"send UDPFLOW_MTUTESTRECEIVED (size = %1%)") % test.GetLength()).str());
        GetConnection()->SendCommand(flow.ToCommand());
    }

    int32_t PublicPunches() const
    {
        const int32_t wanted = parameters.maxPunches ? parameters.maxPunches() : kMaxPublicPunches;
        if (wanted < 0 || wanted >= kMaxPublicPunches)
            return kMaxPublicPunches;
        return std::max(wanted, 1);
    }

    // An address to punch, or none (with a line) for a text that names no IPv4 address: the rest
    // of the batch still goes.
    std::optional<boost::asio::ip::address> PunchAddress(const std::string& text)
    {
        boost::system::error_code error;
        const boost::asio::ip::address address = boost::asio::ip::make_address(text, error);
        if (!error && address.is_v4())
            return address;
        if (LogInput())
            Log(Machine(), L"SendUDPPunches: skipping '" + rdasiolib::AddressLogField(text) + L"'",
                rdhelper::LogLevel::Warning);
        return std::nullopt;
    }

    void QueuePunch(sm::SendQueue& queue, const std::string& text, const boost::asio::ip::address& address,
                    uint16_t port)
    {
        UdpPingPacket punch(UdpPingPacket::kPunch);
        punch.SetAddressText(text);
        punch.SetFirstPort(port);
        queue.push_back(Task(punch, Endpoint(address, port)));
        punched.insert(Endpoint(address, port));
    }

    // One punch to each of the partner's local addresses at its local port, then up to the clamp
    // to its public address, one per listed port in order.
    void SendUDPPunches(const UdpFlowMessage& message)
    {
        if (!TakeSendBatch(L"SendUDPPunches"))
            return;
        Log(Machine(), L"SendUDPPunches");
        GetConnection()->StartFirewallConsideration();
        auto queue = std::make_shared<sm::SendQueue>();
        std::string locals = message.GetLocalAddresses();
        std::size_t start = 0;
        while (start <= locals.size()) {
            const std::size_t end = std::min(locals.find(',', start), locals.size());
            const std::string element = locals.substr(start, end - start);
            start = end + 1;
            if (element.empty())
                continue;
            if (const auto address = PunchAddress(element))
                QueuePunch(*queue, element, *address, message.GetValue());
        }
        const std::string publicText = message.GetAddressText();
        if (!publicText.empty()) {
            if (const auto address = PunchAddress(publicText)) {
                const int32_t limit = PublicPunches();
                int32_t queued = 0;
                for (const uint16_t port : message.GetPorts()) {
                    if (port == 0 || queued == limit)
                        break;
                    QueuePunch(*queue, publicText, *address, port);
                    ++queued;
                }
            }
        }
        Machine().process_event(sm::SendingStarted{queue});
    }

    // Kinds 2 to 4: this side's public address and ports and, once the socket has a local
    // endpoint, a few local addresses at its port. What goes out is remembered, so that punches
    // can be checked against it; an address too long for its field is not published at all.
    void SendConnectivityFlow(uint8_t kind)
    {
        UdpFlowMessage flow(kind);
        flow.SetWord(GetConnection()->GetConnectionId());
        const std::size_t listedCount = std::min<std::size_t>(connectivity.ports.size(), UdpFlowMessage::kMaxPorts);
        const std::vector<uint16_t> listed(connectivity.ports.begin(),
                                           connectivity.ports.begin() + std::ptrdiff_t(listedCount));
        if (flow.SetAddressText(connectivity.address)) {
            flow.SetPorts(listed);
            for (const uint16_t port : flow.GetPorts())
                published.insert({connectivity.address, port});
        } else {
            Log(Machine(),
                L"SendConnectivityFlow: address not published: " + rdasiolib::AddressLogField(connectivity.address),
                rdhelper::LogLevel::Warning);
        }
        boost::system::error_code error;
        const rdasiolib::IUdpSocket* socket = GetConnection()->GetSocket();
        const Endpoint local = socket ? socket->GetLocalEndpoint(error) : Endpoint();
        if (socket && !error) {
            flow.SetValue(local.port());
            std::string text;
            std::vector<std::string> addresses;
            if (parameters.localAddresses)
                addresses = parameters.localAddresses();
            std::size_t count = 0;
            for (const std::string& address : addresses) {
                if (count == kMaxPublishedLocalAddresses)
                    break;
                const std::size_t length = text.size() + (text.empty() ? 0 : 1) + address.size();
                if (address.empty() || address.size() > UdpFlowMessage::kMaxAddressLength ||
                    length > UdpFlowMessage::kMaxLocalAddressesLength)
                    continue;
                text += (text.empty() ? "" : ",") + address;
                published.insert({address, local.port()});
                ++count;
            }
            flow.SetLocalAddresses(text);
        }
        if (connectivity.segment1Value1 != 0) {
            flow.SetByteA(connectivity.segment1Value1);
            flow.SetByteB(connectivity.segment1Value2);
        }
        auto target = TargetOf(Machine());
        rdasiolib::SendFlow(flow, target);
    }

    // Asks the master server; the answer comes back on the strand to this machine, if it is still
    // there.
    void RequestConnectivity()
    {
        if (!parameters.requestConnectivity)
            return;
        const std::weak_ptr<Back> weak = sm::LockMachine(Machine());
        const std::shared_ptr<EmergingUdpConnection> connection = GetConnection();
        parameters.requestConnectivity(
            parameters.clientId, connection->GetConnectionId(), [weak, connection](const UdpConnectivity& answer) {
                connection->GetStrand().Dispatch([weak, answer] {
                    if (const std::shared_ptr<Back> machine = weak.lock())
                        machine->process_event(UdpConnReceived{answer});
                });
            });
    }

    void BeginPunching()
    {
        Log(Machine(), L"punching");
        GetConnection()->DetachPassiveCarrier(connectivity.segment2Value);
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
    UdpConnectivity connectivity;
    // From the partner's invitation, echoed in this side's punch reports.
    uint8_t partnerConnectivityByte2 = 0;
    // The ping servers' endpoints once the master pings went to them, and those that answered.
    std::vector<Endpoint> pingServers;
    std::vector<Endpoint> answeredServers;
    // Address and port pairs this side published.
    std::set<std::pair<std::string, uint16_t>> published;
    // Where accepted punches came from.
    std::vector<Endpoint> punchSources;
    // Sender, address and port of every punch reported to the partner.
    std::set<std::tuple<Endpoint, std::string, uint16_t>> reported;
    // Where this side's punches went: the endpoints a report may name.
    std::set<Endpoint> punched;
    std::size_t sendBatches = 0;
    // Answers sent, by flow kind.
    std::array<std::size_t, 256> answers{};
    uint64_t inputLines = 0;
    // A test report is kept for after the first punch (the negotiation never returns to punching).
    bool canReceiveKept = false;
    std::atomic<uint64_t> dropped{0};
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
    uint64_t DroppedInput() const override { return m_Machine->dropped; }
    std::wstring ActiveStates() const override { return sm::RegionStates(*m_Machine); }

private:
    const std::shared_ptr<Back> m_Machine;
};

} // namespace

std::shared_ptr<HolePunchMachine> HolePunchMachine::Create(
    std::shared_ptr<EmergingUdpConnection> connection, HolePunchParameters parameters, bool initiator,
    rdasiolib::UdpConnectionCreatorBackend::ResultCallback onResult,
    rdasiolib::UdpConnectionCreatorBackend::ClosedCallback onClosed)
{
    auto report = sm::ClosingOnFailure(connection, std::move(onResult));
    return std::make_shared<HolePunchMachineImpl>(std::make_shared<Back>(
        std::move(connection), std::move(parameters), initiator, std::move(report), std::move(onClosed)));
}

} // namespace rdnetwork
