// The router link's state machine: the three socket regions and the router region, which asks
// for the router's UDP endpoint through the session (at once, or when the router asks for a link
// itself), sends UDP requests with the router's token there every two seconds until the router's
// ACK comes, and confirms the link through the session.
#include "network/UdpToRouterMachine.h"

#include "network/UdpToRouterRecord.h"
#include "transport/UdpSocketRegions.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/format.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

namespace rdnetwork {

namespace {

namespace sm = rdasiolib::rdudpsm;
namespace msmf = boost::msm::front;
namespace mpl = boost::mpl;
using rdasiolib::EmergingUdpConnection;
using Endpoint = UdpToRouterMachine::UdpEndpoint;
using Record = UdpToRouterRecord;

constexpr std::chrono::seconds kAckTimeout{2};
// Re-sends before the next time-out fails the link: six UDP requests in all.
constexpr uint32_t kAckTimeoutsBeforeFinal = 5;
// Requests that carry the large body, to find out whether the path takes it.
constexpr uint32_t kLargeUdpRequests = 3;
// Lines about input that was dropped or not understood; past these it is only counted.
constexpr uint64_t kLoggedInputLines = 16;

struct RouterAckTimedOut {};
struct ReceivedInitByRouter {
    Record record;
    Endpoint sender;
};
struct ReceivedRouterAck {
    Record record;
    Endpoint sender;
};
struct ReceivedRouterResponse {
    Record record;
    Endpoint sender;
};

template <class Fsm>
void Log(const Fsm& fsm, const std::wstring& text, int level = rdhelper::LogLevel::Info)
{
    sm::LogUdpState(fsm, text, level);
}

// The router link always takes the passive hand-over: its carrier joins the session beside the
// router's and is used for what is marked for it.
struct InitialState : msmf::state<sm::StateBase> {
    template <class Event, class Fsm>
    void on_entry(const Event&, Fsm& fsm)
    {
        fsm.GetConnection()->SetSupportsCarrierSwitch(true);
    }
};
struct WaitForRouterResponse : msmf::state<sm::StateBase> {};
struct WaitForRouterAck : msmf::state<sm::StateBase> {
    template <class Event, class Fsm>
    void on_entry(const Event&, Fsm& fsm)
    {
        const std::shared_ptr<EmergingUdpConnection>& connection = fsm.GetConnection();
        timer = std::make_shared<rdhelper::CDeadlineTimer>(connection->GetStrand().GetIOService());
        timer->ExpiresAfter(kAckTimeout);
        const uint64_t armed = ++generation;
        timer->AsyncWait(sm::OnConnectionStrand(
            connection, [machine = sm::LockMachine(fsm), armed](const boost::system::error_code& error) {
                OnAckTimeout(*machine, error, armed);
            }));
    }
    template <class Event, class Fsm>
    void on_exit(const Event&, Fsm&)
    {
        // A handler already queued for the old deadline must not count a second time-out.
        ++generation;
        if (timer)
            timer->Cancel();
    }

    template <class Fsm>
    static void OnAckTimeout(Fsm& fsm, const boost::system::error_code& error, uint64_t armed)
    {
        WaitForRouterAck& state = fsm.template get_state<WaitForRouterAck&>();
        if (error || armed != state.generation || fsm.template is_flag_active<boost::msm::TerminateFlag>())
            return;
        if (++state.ackTimeouts <= kAckTimeoutsBeforeFinal) {
            Log(fsm, L"timeout waiting for ACK");
            fsm.process_event(RouterAckTimedOut{});
        } else {
            Log(fsm, L"timeout waiting for ACK (final)");
            fsm.process_event(sm::FatalError{});
        }
    }

    std::shared_ptr<rdhelper::CDeadlineTimer> timer;
    uint64_t generation = 0;
    // Never reset: the link's six requests are counted across the re-arms.
    uint32_t ackTimeouts = 0;
};
// Raises Succeeded, which the outcome region turns into the report.
struct ConnectSucceeded : msmf::state<sm::StateBase> {
    template <class Event, class Fsm>
    void on_entry(const Event&, Fsm& fsm)
    {
        fsm.process_event(sm::Succeeded{});
    }
};

struct Initiator {
    template <class Event, class Fsm, class Source, class Target>
    bool operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        return fsm.IsInitiator();
    }
};
struct Responder {
    template <class Event, class Fsm, class Source, class Target>
    bool operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        return !fsm.IsInitiator();
    }
};

struct SendRouterRequest {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        Record request(Record::kClientRequest);
        request.SetConnectionNumber(fsm.GetConnection()->GetOutgoingConnectionNumber());
        fsm.GetConnection()->SendCommand(request.ToCommand());
    }
};

struct ApplyRouterResponse {
    template <class Fsm, class Source, class Target>
    void operator()(const ReceivedRouterResponse& event, Fsm& fsm, Source&, Target&) const
    {
        fsm.ApplyResponse(event.record);
    }
};

struct SendUdpRequest {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        fsm.QueueUdpRequest();
    }
};

struct ProcessRouterAck {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        Log(fsm, L"ProcessRouterAck -- send client ACK");
        fsm.GetConnection()->SendCommand(Record(Record::kClientAck).ToCommand());
    }
};

struct UdpToRouterSMFront;
using Back = boost::msm::back::state_machine<UdpToRouterSMFront>;

struct UdpToRouterSMFront : sm::SocketRegionsFront<UdpToRouterSMFront> {
    UdpToRouterSMFront(std::shared_ptr<EmergingUdpConnection> connection, bool initiator, ResultCallback onResult,
                       ClosedCallback onClosed)
        : SocketRegionsFront(std::move(connection), std::move(onResult), std::move(onClosed), initiator)
    {
    }

    using initial_state = sm::SocketInitialStates<InitialState>;

    using ApplyResponseAndRequest = msmf::ActionSequence_<mpl::vector<ApplyRouterResponse, SendUdpRequest>>;
    // clang-format off
    using OwnRows = mpl::vector<
        //        source                 event                   target                 action                   guard
        msmf::Row<InitialState,          msmf::none,             WaitForRouterResponse, SendRouterRequest,       Initiator>,
        msmf::Row<InitialState,          ReceivedInitByRouter,   WaitForRouterResponse, SendRouterRequest,       Responder>,
        msmf::Row<WaitForRouterResponse, ReceivedRouterResponse, WaitForRouterAck,      ApplyResponseAndRequest, msmf::none>,
        msmf::Row<WaitForRouterAck,      RouterAckTimedOut,      WaitForRouterAck,      SendUdpRequest,          msmf::none>,
        msmf::Row<WaitForRouterAck,      ReceivedRouterAck,      ConnectSucceeded,      ProcessRouterAck,        msmf::none>>;
    // clang-format on
    using transition_table = sm::SocketRegionTable<OwnRows>;

    Back& Machine() { return static_cast<Back&>(*this); }

    void DispatchCmd(const rdhelper::CCommand& command, const Endpoint& sender)
    {
        const bool viaSession = sender == Endpoint();
        // Anyone can reach the socket: before the router's response names its endpoint nothing
        // that arrives there is the router's, and afterwards only what comes from that endpoint.
        if (!viaSession && (!routerEndpoint || sender != *routerEndpoint)) {
            Drop(boost::wformat(L"UTR.DispatchCmd: ccmd type %1% from %2% dropped") % command.GetType() % Text(sender));
            return;
        }
        if (command.GetType() != rdhelper::CMD_REQUEST_UDP_TO_ROUTER) {
            if (LogInput())
                Log(Machine(), (boost::wformat(L"UTR.DispatchCmd: ignore ccmd type %1%") % command.GetType()).str(),
                    rdhelper::LogLevel::Error);
            return;
        }
        const std::optional<Record> record = Record::FromCommand(command);
        if (!record) {
            if (LogInput())
                Log(Machine(),
                    (boost::wformat(L"UTR.VerifyCmdUdpToRouter: cmd has size of %1% and is too short") %
                     command.GetLength())
                        .str(),
                    rdhelper::LogLevel::Error);
            return;
        }
        ProcessCmd(*record, sender, viaSession);
    }

    void ProcessCmd(const Record& record, const Endpoint& sender, bool viaSession)
    {
        const uint32_t state = record.GetRequestState();
        switch (state) {
        case Record::kInitByRouter:
        case Record::kRouterResponse:
            // They say where the link goes and with which token: only the router's session may.
            if (!viaSession) {
                Drop(boost::wformat(L"UTR.ProcessCmd: requestState %1% over UDP from %2% dropped") % state %
                     Text(sender));
                return;
            }
            if (state == Record::kInitByRouter) {
                Machine().process_event(ReceivedInitByRouter{record, sender});
                return;
            }
            // Our datagrams go where it says, before anything there has answered.
            if (!IsOneHostsPort(record)) {
                Drop(boost::wformat(L"UTR.ProcessCmd: router response names %1%:%2%, dropped") %
                     rdhelper::Utf82WString(boost::asio::ip::address_v4(record.GetIpv4Address()).to_string()) %
                     record.GetUdpPort());
                return;
            }
            Machine().process_event(ReceivedRouterResponse{record, sender});
            return;
        case Record::kRouterAck:
            // Only the router's answer over UDP shows that the path works; the session also carries
            // what the partner sends.
            if (viaSession) {
                Drop(boost::wformat(L"UTR.ProcessCmd: requestState %1% through the session dropped") % state);
                return;
            }
            Machine().process_event(ReceivedRouterAck{record, sender});
            return;
        default:
            if (LogInput())
                Log(Machine(), (boost::wformat(L"UTR.ProcessCmd: received unexpected requestState %1%") % state).str(),
                    rdhelper::LogLevel::Warning);
            return;
        }
    }

    // Not unspecified (the kernel takes it for this computer), nor a group of hosts, nor port 0.
    static bool IsOneHostsPort(const Record& response)
    {
        const boost::asio::ip::address_v4 address(response.GetIpv4Address());
        constexpr uint32_t kReservedFrom = 0xF0000000;
        return response.GetUdpPort() != 0 && !address.is_unspecified() && !address.is_multicast() &&
               address.to_uint() < kReservedFrom;
    }

    void ApplyResponse(const Record& response)
    {
        token = response.GetToken();
        const std::shared_ptr<EmergingUdpConnection>& connection = GetConnection();
        connection->SetExpectedConnectionNumber(response.GetConnectionNumber());
        const Endpoint router(boost::asio::ip::address_v4(response.GetIpv4Address()), response.GetUdpPort());
        if (rdasiolib::IUdpSocket* socket = connection->GetSocket())
            socket->GetRemoteEndpoint() = router;
        routerEndpoint = router;
        // Clamped to 448..1008; the connection keeps the larger of that and what it has.
        connection->SetMaxPayload(response.GetPacketSize());
        Machine().process_event(sm::StartReceiving{});
    }

    void QueueUdpRequest()
    {
        Record request(Record::kClientUdpRequest);
        request.SetToken(token);
        const uint16_t size = udpRequestCount < kLargeUdpRequests ? Record::kLargePacketSize : Record::kSmallPacketSize;
        ++udpRequestCount;
        request.SetPacketSize(size);
        sm::NextPacket::SendTask task;
        task.packet = GetConnection()->MakeDatagram(request.ToCommand(size));
        if (rdasiolib::IUdpSocket* socket = GetConnection()->GetSocket())
            task.destination = socket->GetRemoteEndpoint();
        task.socketOption = sm::NextPacket::SendTask::kWithSocketOption;
        auto queue = std::make_shared<sm::SendQueue>();
        queue->push_back(std::move(task));
        Machine().process_event(sm::SendingStarted{queue});
    }

    void Drop(const boost::wformat& line)
    {
        ++dropped;
        if (LogInput())
            RD_LOG(rdhelper::LogLevel::Verbose, line);
    }

    // Anyone can send datagrams to the socket: only the first few lines about them are written.
    bool LogInput() { return ++inputLines <= kLoggedInputLines; }

    static std::wstring Text(const Endpoint& endpoint)
    {
        return rdhelper::Utf82WString(endpoint.address().to_string()) + L":" + std::to_wstring(endpoint.port());
    }

    Record::Token token{};
    uint32_t udpRequestCount = 0;
    // Set by the router's response; the only sender whose datagrams the link reads.
    std::optional<Endpoint> routerEndpoint;
    uint64_t inputLines = 0;
    std::atomic<uint64_t> dropped{0};
};

class UdpToRouterMachineImpl : public UdpToRouterMachine {
public:
    explicit UdpToRouterMachineImpl(std::shared_ptr<Back> machine) : m_Machine(std::move(machine)) {}

    void Start() override { m_Machine->start(); }
    void Stop() override { sm::StopMachine(*m_Machine); }
    void DispatchCmd(const rdhelper::CCommand& command, const Endpoint& sender) override
    {
        m_Machine->DispatchCmd(command, sender);
    }
    uint64_t DroppedInput() const override { return m_Machine->dropped; }
    std::wstring ActiveStates() const override { return sm::RegionStates(*m_Machine); }

private:
    const std::shared_ptr<Back> m_Machine;
};

} // namespace

std::shared_ptr<UdpToRouterMachine> UdpToRouterMachine::Create(
    std::shared_ptr<EmergingUdpConnection> connection, bool initiator,
    rdasiolib::UdpConnectionCreatorBackend::ResultCallback onResult,
    rdasiolib::UdpConnectionCreatorBackend::ClosedCallback onClosed)
{
    auto report = sm::ClosingOnFailure(connection, std::move(onResult));
    return std::make_shared<UdpToRouterMachineImpl>(
        std::make_shared<Back>(std::move(connection), initiator, std::move(report), std::move(onClosed)));
}

} // namespace rdnetwork
