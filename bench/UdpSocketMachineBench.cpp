// One event through a five-region machine of the UDP connection creators' kind (the three shared
// socket regions and two regions of a front end's own) beside a hand-written switch over the same
// table, on one thread. The event is one a front end's own region takes, so every region is
// offered it as the machine does. The hole-punch machine itself is measured through its handle
// too: a signal that no region takes while it punches, and a flow in SendReceivePossible that its
// flow handling turns into a second event (set beside two steps of the switch). main prints the
// medians, the ratios and the 20x target's verdicts.
#include "core/CLogging.h"
#include "ipc/CStrand.h"
#include "network/HolePunchMachine.h"
#include "platform/MonotonicClock.h"
#include "transport/CUdpConnection.h"
#include "transport/UdpFlowMessage.h"
#include "transport/UdpSocketRegions.h"

#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace sm = rdasiolib::rdudpsm;
namespace msmf = boost::msm::front;

constexpr double kTarget = 20.0;

struct Toggle {};
struct Mark {};
struct PathIdle : msmf::state<sm::StateBase> {};
struct PathTested : msmf::state<sm::StateBase> {};
struct Waiting : msmf::state<sm::StateBase> {};
struct Marked : msmf::state<sm::StateBase> {};

struct BenchFront;
using BenchMachine = boost::msm::back::state_machine<BenchFront>;

struct BenchFront : sm::SocketRegionsFront<BenchFront> {
    explicit BenchFront(std::shared_ptr<rdasiolib::EmergingUdpConnection> connection)
        : SocketRegionsFront(std::move(connection), nullptr, nullptr, true)
    {
    }
    using initial_state = sm::SocketInitialStates<PathIdle, Waiting>;
    using transition_table = sm::SocketRegionTable<boost::mpl::vector<
        msmf::Row<PathIdle, Toggle, PathTested, msmf::none, msmf::none>,
        msmf::Row<PathTested, Toggle, PathIdle, msmf::none, msmf::none>,
        msmf::Row<Waiting, Mark, Marked, msmf::none, msmf::none>,
        msmf::Row<Marked, Mark, Waiting, msmf::none, msmf::none>>>;
    void DispatchCmd(const rdhelper::CCommand&, const rdasiolib::IUdpSocket::Endpoint&) {}
};

// The same five regions and rows as plain state numbers.
class SwitchMachine {
public:
    enum Event { kSucceeded, kFatalError, kSendingStarted, kNextPacket, kAllPacketsSent, kStartReceiving,
                 kStopReceiving, kReceivedDatagram, kToggle, kMark };
    enum State { AllOk, Finished, Error, NotReceiving, Receiving, ReadyToSend, SendInProgress, PathIdle,
                 PathTested, Waiting, Marked };

    bool Process(Event event)
    {
        if (m_States[0] == Finished || m_States[0] == Error)
            return true;
        bool handled = false;
        for (int& state : m_States)
            handled |= Offer(state, event);
        return handled;
    }
    int State(int region) const { return m_States[region]; }

private:
    static bool Offer(int& state, Event event)
    {
        switch (state) {
        case AllOk:
            if (event == kSucceeded) return state = Finished, true;
            if (event == kFatalError) return state = Error, true;
            return false;
        case NotReceiving:
            return event == kStartReceiving ? (state = Receiving, true) : false;
        case Receiving:
            if (event == kStopReceiving) return state = NotReceiving, true;
            return event == kStartReceiving || event == kReceivedDatagram;
        case ReadyToSend:
            return event == kSendingStarted ? (state = SendInProgress, true) : false;
        case SendInProgress:
            if (event == kAllPacketsSent) return state = ReadyToSend, true;
            return event == kSendingStarted || event == kNextPacket;
        case PathIdle:
            return event == kToggle ? (state = PathTested, true) : false;
        case PathTested:
            return event == kToggle ? (state = PathIdle, true) : false;
        case Waiting:
            return event == kMark ? (state = Marked, true) : false;
        case Marked:
            return event == kMark ? (state = Waiting, true) : false;
        default:
            return false;
        }
    }

    int m_States[5] = {AllOk, NotReceiving, ReadyToSend, PathIdle, Waiting};
};

void BM_Machine(benchmark::State& state)
{
    const auto connection = rdasiolib::CUdpConnection::CreateLegacy();
    const auto emerging = std::make_shared<rdasiolib::EmergingUdpConnection>(
        rdasiolib::MakeUdpConnectionSetup(connection), nullptr);
    // Not started: the establish timer stays unarmed, the regions are in their initial states.
    const auto machine = std::make_shared<BenchMachine>(emerging);
    Toggle event;
    for (auto _ : state) {
        benchmark::DoNotOptimize(event);
        benchmark::DoNotOptimize(machine->process_event(event));
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    connection->Close(false);
}

void OnStrand(rdhelper::CStrand& strand, const std::function<void()>& work)
{
    std::promise<void> done;
    strand.Post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

// A hole-punch attempt of an initiator without the handshake, taken to punching, or on to
// SendReceivePossible. The manual clock never moves: no time-out can end the attempt mid-run.
class HolePunchRun {
public:
    using Signal = rdnetwork::HolePunchMachine::Signal;
    using Flow = rdasiolib::UdpFlowMessage;

    explicit HolePunchRun(bool bothDirections)
    {
        rdnetwork::HolePunchParameters parameters;
        parameters.partnerProtocolVersion = 38;
        // Without both ping servers the attempt ends at its start; nothing answers on loopback.
        parameters.pingDestination1 = "127.0.0.2";
        parameters.pingDestination2 = "127.0.0.3";
        machine = rdnetwork::HolePunchMachine::Create(m_Emerging, parameters, true, nullptr, nullptr);
        OnStrand(m_Connection->GetStrand(), [&] { machine->Start(); });
        // The master pings leave through the socket; the wait for their answer starts once both are out.
        for (int tries = 0; tries < 1000 && Negotiation() != L"WaitingForPingResponse"; ++tries) {
            OnStrand(m_Connection->GetStrand(), [&] { m_States = machine->ActiveStates(); });
            if (Negotiation() != L"WaitingForPingResponse")
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        OnStrand(m_Connection->GetStrand(), [&] {
            machine->Raise(Signal::ReceivedPingOk);
            if (bothDirections) {
                machine->Raise(Signal::ReceivedFirstPunch);
                machine->DispatchCmd(Flow(Flow::UDPFLOW_MTUTESTRECEIVED).ToCommand(), {});
                machine->DispatchCmd(Flow(Flow::UDPFLOW_UDPSENDPOSSIBLE).ToCommand(), {});
            }
            m_States = machine->ActiveStates();
        });
    }
    ~HolePunchRun()
    {
        OnStrand(m_Connection->GetStrand(), [&] { machine->Stop(); });
        m_Connection->Close(false);
    }

    // The negotiation region's state, bare.
    std::wstring Negotiation() const
    {
        const std::wstring last = m_States.substr(m_States.rfind(L'|') + 1);
        return last.substr(last.rfind(L':') + 1);
    }

    std::shared_ptr<rdnetwork::HolePunchMachine> machine;

private:
    rdplatform::ScopedManualClock m_Clock;
    const std::shared_ptr<rdasiolib::CUdpConnection> m_Connection = rdasiolib::CUdpConnection::CreateLegacy();
    const std::shared_ptr<rdasiolib::EmergingUdpConnection> m_Emerging =
        std::make_shared<rdasiolib::EmergingUdpConnection>(rdasiolib::MakeUdpConnectionSetup(m_Connection), nullptr);
    std::wstring m_States;
};

// Called from this thread alone: nothing else runs on the attempt's strand meanwhile.
void BM_HolePunchSignal(benchmark::State& state)
{
    HolePunchRun run(false);
    if (run.Negotiation() != L"Punching") {
        state.SkipWithError("the attempt did not reach Punching");
        return;
    }
    for (auto _ : state)
        run.machine->Raise(HolePunchRun::Signal::PingResponseTimeout);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_HolePunchFlow(benchmark::State& state)
{
    HolePunchRun run(true);
    if (run.Negotiation() != L"SendReceivePossible") {
        state.SkipWithError("the attempt did not reach SendReceivePossible");
        return;
    }
    const rdhelper::CCommand flow = HolePunchRun::Flow(HolePunchRun::Flow::UDPFLOW_UDPSENDPOSSIBLE).ToCommand();
    const rdasiolib::IUdpSocket::Endpoint router;
    for (auto _ : state)
        run.machine->DispatchCmd(flow, router);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Switch(benchmark::State& state)
{
    SwitchMachine machine;
    // Read at run time, as the machine receives it: the switch cannot be folded for one event.
    SwitchMachine::Event event = SwitchMachine::kToggle;
    for (auto _ : state) {
        benchmark::DoNotOptimize(event);
        benchmark::DoNotOptimize(machine.Process(event));
    }
    benchmark::DoNotOptimize(machine.State(3));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    // The lines of events no region takes are not measured.
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    rdbench::RegisterRounds({{"switch", BM_Switch},
                             {"machine", BM_Machine},
                             {"holepunch/signal", BM_HolePunchSignal},
                             {"holepunch/flow", BM_HolePunchFlow}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kNanosecond)->MinTime(0.1);
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double machine = rdbench::NanosecondsPer(reporter.Median("machine"));
    const double hand = rdbench::NanosecondsPer(reporter.Median("switch"));
    const double ratio = rdbench::Ratio(machine, hand);
    std::printf("One event through five regions (medians of %d rounds): machine %.1f ns beside the switch %.1f ns; "
                "ratio %.1f (target %.0fx): %s\n",
                rdbench::kRounds, machine, hand, ratio, kTarget, ratio > 0 && ratio <= kTarget ? "met" : "missed");
    // The flow makes two events (the flow, then the direction its handling raises): it is set
    // beside two steps of the switch.
    const struct {
        const char* name;
        int events;
    } real[] = {{"holepunch/signal", 1}, {"holepunch/flow", 2}};
    for (const auto& [name, events] : real) {
        const double ours = rdbench::NanosecondsPer(reporter.Median(name));
        const double of = rdbench::Ratio(ours, events * hand);
        std::printf("%s (%d event%s): %.1f ns beside the switch's %.1f ns; ratio %.1f (target %.0fx): %s\n", name,
                    events, events > 1 ? "s" : "", ours, events * hand, of, kTarget,
                    of > 0 && of <= kTarget ? "met" : "missed");
    }
    benchmark::Shutdown();
    return 0;
}
