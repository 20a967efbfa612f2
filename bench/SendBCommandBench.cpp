// The service's send to its local processes by type mask and OS session: one session command
// sent to N announced, ready GUI processes over the in-process connector (every one of them gets
// it), beside a walk over a vector of N records with the same test and one copy of the command
// per match ("walk"). The connection bound of one OS session (16) caps N for a single user.
#include "core/BCommand.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CProcessConnector.h"
#include "ipc/IpcHandshake.h"
#include "ipc/UserIdentity.h"
#include "network/CInterProcessNetwork.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "platform/ProcessIdentity.h"
#include "settings/Settings.h"

#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::CProcessConnector;
using namespace rdinterprocessbase;

constexpr uint32_t kBenchGui = 2;

BCommand BenchSessionCommand()
{
    BCommand command(50, BCommand::ClassSessionControl);
    command.SetParamU32(252, 7);
    command.SetParamU32(1, 12345);
    command.SetParamString(2, L"a few words of payload");
    return command;
}

// N GUI processes of this user, each through the whole handshake and ready; what they are sent
// afterwards is counted and dropped.
class ReadyGuis {
public:
    explicit ReadyGuis(int count)
    {
        m_Settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(m_Settings);
        m_Server->Start(rdnetwork::kNetworkModeStandAlone);
        for (int i = 0; i < count; ++i) {
            auto end = rdhelper::CIntraProcessConnector::Create(
                [state = m_State](const std::weak_ptr<CProcessConnector>& weak, CProcessConnector::EventFuncError event) {
                    const auto self = weak.lock();
                    if (!self || event != CProcessConnector::EventNoError)
                        return;
                    while (const auto command = self->ReadBCommand())
                        Take(*state, *self, *command);
                });
            m_Server->ConnectInProcess(end);
            BCommand hello = MakeIpcControl(IpcControl::IPCAuth);
            const uint8_t challenge[kIpcChallengeLength] = {uint8_t(i)};
            hello.SetParam(IpcAuthParam::Challenge, challenge, kIpcChallengeLength);
            end->SendBCommand(hello);
            m_Ends.push_back(std::move(end));
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_State->ready < count && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Control_IPC_Connected is read after the response: wait until a send reaches all.
        BCommand probe = BenchSessionCommand();
        while (!m_Server->SendBCommand(probe, kBenchGui, Session(), false) &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ReadyGuis()
    {
        m_Server->Stop();
        rdnetwork::MachineSettingsInstance.Reset();
    }

    bool AllReady(int count) const { return m_State->ready == count; }
    rdnetwork::CInterProcessNetwork& Server() { return *m_Server; }
    static int Session() { return static_cast<int>(rdhelper::GetCurrentUserID()); }
    uint64_t Received() const { return m_State->received; }

private:
    struct State {
        std::atomic<int> ready{0};
        std::atomic<uint64_t> received{0};
    };
    static void Take(State& state, CProcessConnector& end, const BCommand& command)
    {
        if (command.GetType() == IpcControl::IPCAuth && command.GetParamU8(BCommand::ParamCommandClass).value == 1) {
            const IpcDigest digest = IpcAuthAnswer(command.GetParam(IpcAuthParam::Challenge),
                                                   GetIpcAuthConstant(IpcAuthConstantKind::Client));
            BCommand answer = MakeIpcControl(IpcControl::IPCAuth);
            answer.SetParam(IpcAuthParam::Answer, digest.data(), int32_t(digest.size()));
            end.SendBCommand(answer);
            BCommand init = MakeIpcControl(IpcControl::InitIPC);
            init.SetParamU32(InitIpcParam::ProcessId, static_cast<uint32_t>(rdplatform::CurrentProcessId()));
            init.SetParamU32(InitIpcParam::ProcessType, kBenchGui);
            init.SetParamU8(InitIpcParam::RunsAsRoot, rdhelper::IsCurrentUserRootUser() ? 1 : 0);
            init.SetParamU32(InitIpcParam::UserId, rdhelper::GetCurrentUserID());
            SetIpcVersion(init, InitIpcParam::VersionMajor, InitIpcParam::VersionMinor, InitIpcParam::VersionBuild);
            end.SendBCommand(init);
        } else if (command.GetType() == IpcControl::InitIPCResponse) {
            BCommand connected = MakeIpcControl(IpcControl::IPCConnected);
            connected.SetParamU32(BCommand::ParamDestinationMask, 1);
            end.SendBCommand(connected);
            ++state.ready;
        } else {
            ++state.received;
        }
    }

    const std::shared_ptr<rdnetwork::MachineSettings> m_Settings = std::make_shared<rdnetwork::MachineSettings>();
    const std::shared_ptr<rdnetwork::CInterProcessNetwork> m_Server = std::make_shared<rdnetwork::CInterProcessNetwork>();
    const std::shared_ptr<State> m_State = std::make_shared<State>();
    std::vector<std::shared_ptr<rdhelper::CIntraProcessConnector>> m_Ends;
};

void BM_SendBCommand(benchmark::State& state)
{
    const int count = int(state.range(0));
    ReadyGuis guis(count);
    if (!guis.AllReady(count)) {
        state.SkipWithError("the processes did not become ready");
        return;
    }
    const BCommand command = BenchSessionCommand();
    const uint64_t before = guis.Received();
    uint64_t sent = 0;
    for (auto _ : state) {
        BCommand copy = command;
        benchmark::DoNotOptimize(guis.Server().SendBCommand(copy, kBenchGui, ReadyGuis::Session(), false));
        // The receiving ends drain on the I/O thread; let them catch up now and then, untimed.
        if (++sent % 1024 == 0) {
            state.PauseTiming();
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (guis.Received() - before < sent * uint64_t(count) && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The same test over a plain vector of records and one copy of the command for each match.
void BM_VectorWalk(benchmark::State& state)
{
    struct Record {
        bool established;
        uint32_t type;
        int32_t session;
    };
    const int count = int(state.range(0));
    std::vector<Record> records(std::size_t(count), Record{true, kBenchGui, ReadyGuis::Session()});
    const BCommand command = BenchSessionCommand();
    for (auto _ : state) {
        for (const Record& record : records)
            if (record.established && (record.type & kBenchGui) != 0 && record.session == ReadyGuis::Session()) {
                BCommand copy = command;
                benchmark::DoNotOptimize(copy);
            }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const auto medians = rdbench::RunBesideYardstickByCount({2, 10, 16}, "walk", BM_SendBCommand, BM_VectorWalk,
                                                            [](benchmark::internal::Benchmark& run) { run.MinTime(0.2); });
    std::printf("SendBCommand to N ready processes beside a vector walk with a copy per match (medians of %d rounds, "
                "ns per send)\n",
                rdbench::kRounds);
    for (const rdbench::CountedMedians& at : medians)
        std::printf("  %2d processes: ours %.0f ns, walk %.0f ns; ratio ours/walk %.1f\n", at.count,
                    rdbench::NanosecondsPer(at.ours), rdbench::NanosecondsPer(at.yardstick),
                    rdbench::Ratio(at.yardstick, at.ours));
    benchmark::Shutdown();
    return 0;
}
