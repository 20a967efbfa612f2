// One event through a five-region machine of the UDP connection creators' kind (the three shared
// socket regions and two regions of a front end's own) beside a hand-written switch over the same
// table, on one thread. The event is one a front end's own region takes, so every region is
// offered it as the machine does. main prints the medians, the ratio and the 20x target's verdict.
#include "transport/CUdpConnection.h"
#include "transport/UdpSocketRegions.h"

#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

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
    benchmark::Initialize(&argc, argv);
    rdbench::RegisterRounds({{"switch", BM_Switch}, {"machine", BM_Machine}},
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
    benchmark::Shutdown();
    return 0;
}
