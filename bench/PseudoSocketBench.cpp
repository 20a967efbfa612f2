// A session's commands through its pseudo socket: one thread delivers them as the IPC link's
// receiving thread does, the session's thread takes each with a blocking Receive and sends it on
// with Send into a link that serialises it and goes no further. The yardstick does the same with
// a bare mutex and condition-variable deque and a plain serialisation of each command. Both
// links keep at most kLead commands ahead of their reader. Batches run from below the lead to
// well past the socket's queue bound; a session the socket ended is reported as an error.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "ipc/InterProcessBase.h"
#include "session/CPseudoSocket.h"
#include "support/RoundRates.h"
#include "support/SampleCommands.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;

// Commands a batch: within the lead, at and past the socket's queue bound, and many times it.
const std::vector<int> kBatches = {1000, 4096, 8192, 20000};
// The batch sizes at which the socket ended the session.
std::set<int> g_ended;

// How far the link may run ahead of the reader, as a link with flow control does: a reader left
// further behind than the socket's bound loses its session.
constexpr int kLead = 1024;

// The link's side of the flow control: waits while it is kLead commands ahead of the reader.
void AwaitRoom(int delivered, const std::atomic<int>& taken)
{
    while (delivered - taken.load(std::memory_order_acquire) >= kLead)
        std::this_thread::yield();
}

// Serialises what it is given, as the link does before it writes, and sends nothing.
class SerialisingSink : public rdinterprocessbase::InterProcessBase {
public:
    SerialisingSink() : InterProcessBase(ProcessTypeGUI, {}) {}
    uint32_t SendCommand(BCommand& command, uint32_t, ReplyCallback, uint32_t, bool) override
    {
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        benchmark::DoNotOptimize(bytes.data.get());
        bytesOut += bytes.length;
        return 1;
    }
    uint64_t bytesOut = 0;

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}
};

// A partner command as sessions send them: class 4, a few dozen small parameters.
std::vector<std::shared_ptr<BCommand>> Commands(int batch)
{
    std::vector<std::shared_ptr<BCommand>> commands;
    for (int i = 0; i < batch; ++i) {
        auto command = std::make_shared<BCommand>(rdbench::SmallCommand());
        command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
        commands.push_back(std::move(command));
    }
    return commands;
}

void BM_Ours(benchmark::State& state)
{
    const int batch = int(state.range(0));
    const auto sink = std::make_shared<SerialisingSink>();
    rdshared::InterProcessSharedInstance.Set(sink);
    const auto socket = rdshared::CPseudoSocket::GetOrCreate(77);
    for (auto _ : state) {
        state.PauseTiming();
        const auto commands = Commands(batch);
        state.ResumeTiming();
        std::atomic<int> taken{0};
        std::thread link([&] {
            for (int delivered = 0; delivered < batch; ++delivered) {
                AwaitRoom(delivered, taken);
                socket->Deliver(commands[std::size_t(delivered)]);
            }
        });
        bool ended = false;
        while (taken.load() < batch) {
            std::shared_ptr<BCommand> command;
            const int received = socket->Receive(command, true);
            if (received != rdshared::CGeneralSocket::Received) {
                if (received == rdshared::CGeneralSocket::NothingYet)
                    continue;
                ended = true;
                break;
            }
            socket->Send(*command, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
            taken.fetch_add(1, std::memory_order_release);
        }
        if (ended) {
            // The link may wait for room that will not come.
            taken.store(batch);
            link.join();
            state.SkipWithError("the session ended: its reader fell behind the socket's bound");
            g_ended.insert(batch);
            break;
        }
        link.join();
    }
    socket->Close(false);
    rdshared::InterProcessSharedInstance.Reset();
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}

void BM_MutexDeque(benchmark::State& state)
{
    const int batch = int(state.range(0));
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::shared_ptr<BCommand>> queue;
    uint64_t bytesOut = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto commands = Commands(batch);
        state.ResumeTiming();
        std::atomic<int> taken{0};
        std::thread link([&] {
            for (int delivered = 0; delivered < batch; ++delivered) {
                AwaitRoom(delivered, taken);
                std::lock_guard lock(mutex);
                queue.push_back(commands[std::size_t(delivered)]);
                ready.notify_all();
            }
        });
        for (; taken.load() < batch; taken.fetch_add(1, std::memory_order_release)) {
            std::shared_ptr<BCommand> command;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return !queue.empty(); });
                command = std::move(queue.front());
                queue.pop_front();
            }
            const rdhelper::ByteArrayTuple bytes = command->Serialize();
            benchmark::DoNotOptimize(bytes.data.get());
            bytesOut += bytes.length;
        }
        link.join();
    }
    benchmark::DoNotOptimize(bytesOut);
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    const std::string yardstick = "mutex+condvar deque+serialise";
    const auto medians = rdbench::RunBesideYardstickByCount(
        kBatches, yardstick, BM_Ours, BM_MutexDeque,
        [](benchmark::internal::Benchmark& run) { run.Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2); });
    std::printf("pseudo-socket delivery across threads, commands of %u bytes, the link at most %d ahead (medians of "
                "%d rounds)\n",
                rdbench::SmallCommand().GetSerializedSize(), kLead, rdbench::kRounds);
    std::printf("  ours: Deliver, Receive with wait, Send into a serialising link; yardstick: %s\n", yardstick.c_str());
    for (const rdbench::CountedMedians& batch : medians) {
        if (g_ended.count(batch.count))
            std::printf("  batch %6d: ERROR: the socket ended the session; yardstick %.0f commands/s\n", batch.count,
                        batch.yardstick);
        else if (batch.ours > 0 && batch.yardstick > 0)
            std::printf("  batch %6d: ours %.0f commands/s, yardstick %.0f commands/s; ours / yardstick %.2f\n",
                        batch.count, batch.ours, batch.yardstick, rdbench::Ratio(batch.ours, batch.yardstick));
    }
    benchmark::Shutdown();
    return 0;
}
