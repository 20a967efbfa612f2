// 1 KiB stream packets that the partner's side sends into a session whose pseudo router routes the
// meeting: from the handler's entry point through the routing session and the loopback sender's
// strand until the session's stream manager has been handed each, beside a raw asio::post of a
// task that copies the packet into a buffer. Target: at least half the yardstick's rate.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "core/LittleEndian.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/CCommandSender.h"
#include "network/PseudoRoutableCmdHandler.h"
#include "network/PseudoRouter.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionMembers.h"
#include "network/StreamManagerAsio.h"
#include "transport/RemoteSession.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::ParticipantIdentifier;

constexpr uint32_t kPacketBytes = 1024;
constexpr int kPacketsPerBatch = 64;
const ParticipantIdentifier kOwn(70, 1);
const ParticipantIdentifier kPartner(70, 2);

std::atomic<uint64_t> g_handedToStreams{0};

// The session's stream manager, counting what it is handed instead of reading it.
class CountingStreams : public rdnetwork::StreamManagerAsio {
public:
    using StreamManagerAsio::StreamManagerAsio;
    void PostIncomingStreamCommand(const CCommand&, bool) override
    {
        g_handedToStreams.fetch_add(1, std::memory_order_release);
    }
};

// The session's transport: the relay needs one; nothing is sent through it here.
class IdleRemoteSession : public rdasiolib::RemoteSession {
public:
    Direction GetDirection() const override { return Dir_Outgoing; }
    RemoteSessionType GetSessionType() const override { return SessionType_MainKeepAliveConnection; }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }
    uint64_t GetSessionKey() const override { return 1; }
    void SendCmd(const CCommand&, Handler, Handler, uint32_t) override {}
    rdhelper::CStrand& GetStrand() override { return m_Strand; }
    void ProcessCommand(const CCommand&, rdhelper::CarrierType) override {}
    void RemoveCarrier(rdhelper::CarrierType, const std::shared_ptr<rdasiolib::CarrierDeactivationState>&,
                       bool) override
    {
    }

private:
    rdhelper::CStrand m_Strand{*rdhelper::CIOService::GetIOService()};
};

CCommand Wire(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length);
}

BCommand Join(const ParticipantIdentifier& id)
{
    rdhelper::CParticipant participant(id);
    participant.SetRoles(rdhelper::CParticipant::RolePresenter);
    BCommand command(rdasiolib::CMeetingControl::MeetingAddParticipant, BCommand::ClassMeeting);
    participant.AddToCommand(command);
    return command;
}

void WaitFor(uint64_t count)
{
    while (g_handedToStreams.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
}

void DrainWorker()
{
    for (int round = 0; round < 4; ++round) {
        std::atomic<bool> done{false};
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&done] { done = true; });
        while (!done)
            std::this_thread::yield();
    }
}

// A started pseudo router with the own participant subscribed to the partner's stream.
struct RoutedSession {
    RoutedSession()
    {
        session->IsMeeting = true;
        session->RemoteSession = remote;
        session->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        session->StreamManagerMember = std::make_unique<CountingStreams>(*session);
        session->CCommandSenderMember->FilterSignal.connect([](const CCommand&) { return true; });
        auto& handler = *session->PseudoRoutableCmdHandlerMember;
        handler.StartPseudoRouter();
        handler.SendCCommand(Wire(Join(kOwn)), {});
        handler.ReceivedCCommand(Wire(Join(kPartner)));

        BCommand registration(rdasiolib::CMeetingControl::MeetingRegisterStream, BCommand::ClassMeeting);
        registration.SetParamBuffer(1, kPartner.ToBuffer());
        registration.SetParamU32(100, BCommand::StreamType_Misc);
        registration.SetParamU8(101, 128);
        registration.SetParamU8(102, 0);
        registration.SetParamU8(106, 0);
        handler.ReceivedCCommand(Wire(registration));
        DrainWorker();
        const auto routing = handler.GetPseudoRouter()->GetRoutingSession();
        const std::vector<uint32_t> streams = routing->GetStreamIds();
        streamId = streams.empty() ? 0 : streams.front();

        BCommand subscription(rdasiolib::CMeetingControl::MeetingSubscribeStream, BCommand::ClassMeeting);
        subscription.SetParamBuffer(1, kOwn.ToBuffer());
        subscription.SetParamU32(3, streamId);
        subscription.SetParamU8(100, 1);
        handler.SendCCommand(Wire(subscription), {});
        DrainWorker();

        std::vector<uint8_t> payload(kPacketBytes, 0x5A);
        rdhelper::WriteLittleEndian<uint16_t>(payload.data(), 12);
        rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 4, 1);
        rdhelper::WriteLittleEndian<uint32_t>(payload.data() + 8, streamId);
        packet.Assign(rdhelper::CMD_DATA_STREAM, payload.data(), kPacketBytes);
    }

    // As the command receiver hands them over, on the I/O worker.
    void Route(int count)
    {
        const uint64_t expected = g_handedToStreams.load(std::memory_order_acquire) + uint64_t(count);
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [this, count] {
            for (int i = 0; i < count; ++i)
                session->PseudoRoutableCmdHandlerMember->ReceivedCCommand(packet);
        });
        WaitFor(expected);
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::shared_ptr<IdleRemoteSession> remote = std::make_shared<IdleRemoteSession>();
    uint32_t streamId = 0;
    CCommand packet;
};

// One posted task per packet that copies it where a reader would take it. The batch reaches the
// worker in one hop, as ours does: posted one by one from this thread, each task would wake the
// sleeping worker (a futex and a reactor interrupt apiece), and that wake-up, not the work, would
// set the yardstick's time, 1 to 15 times over from run to run.
class PostAndCopy {
public:
    PostAndCopy() : m_Source(kPacketBytes, 0x5A), m_Target(kPacketBytes) {}
    void Route(int count)
    {
        const uint64_t expected = g_handedToStreams.load(std::memory_order_acquire) + uint64_t(count);
        boost::asio::io_context& service = *rdhelper::CIOService::GetIOService();
        boost::asio::post(service, [this, &service, count] {
            for (int i = 0; i < count; ++i)
                boost::asio::post(service, [this] {
                    std::memcpy(m_Target.data(), m_Source.data(), m_Source.size());
                    benchmark::ClobberMemory();
                    g_handedToStreams.fetch_add(1, std::memory_order_release);
                });
        });
        WaitFor(expected);
    }

private:
    std::vector<uint8_t> m_Source;
    std::vector<uint8_t> m_Target;
};

void LoopbackStreamPackets(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    RoutedSession routed;
    if (routed.streamId == 0) {
        state.SkipWithError("the partner's stream was not registered");
        return;
    }
    // The subscription took: a packet reaches the session.
    routed.Route(1);
    PostAndCopy yardstick;
    uint64_t packets = 0;
    const std::chrono::steady_clock::duration ours = rdbench::TimePairedGroups(
        state,
        [&] {
            const auto begin = std::chrono::steady_clock::now();
            routed.Route(kPacketsPerBatch);
            packets += kPacketsPerBatch;
            return std::chrono::steady_clock::now() - begin;
        },
        [&] {
            const auto begin = std::chrono::steady_clock::now();
            yardstick.Route(kPacketsPerBatch);
            return std::chrono::steady_clock::now() - begin;
        });
    if (packets == 0)
        return;
    state.counters["ns_per_packet"] = std::chrono::duration<double, std::nano>(ours).count() / double(packets);
    state.SetBytesProcessed(int64_t(packets) * kPacketBytes);
    DrainWorker();
}

BENCHMARK(LoopbackStreamPackets)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv,
        {{"LoopbackStreamPackets", "1 KiB stream packet to the own participant, beside asio::post + memcpy", 2}});
}
