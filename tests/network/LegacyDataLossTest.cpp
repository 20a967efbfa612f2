// Two session records whose legacy data layers talk through a lossy link, on a manual clock: the
// desktop side sends on the router's TCP carrier, the viewing side has a UDP carrier to the router
// beside its TCP one, down which the router relays, and the router's UDP leg loses data packets, resends, acknowledgements
// and resend requests both ways. Every numbered command sent must reach the viewing side once,
// whole and in order, and every sent packet must come to be acknowledged: nothing may wait for
// good, whatever was lost, the last packet of a burst included.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "crypto/CAESEncryption.h"
#include "ipc/CIOService.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/DataCmdSender.h"
#include "network/PacketQueue.h"
#include "network/RDCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/StrandWork.h"
#include "transport/RemoteSession.h"

#include "support/ManualClockSessions.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace legacydataloss {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::CarrierType;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCommandType = 21;
constexpr int kCommands = 400;
// Packet 1, ahead of the commands.
constexpr uint8_t kGreeting[] = {'R', 'D', 'V', ' ', '1', '5', '.', '0', '.', '9', 0, 1};

const Bytes kKeyMaterial = [] {
    Bytes key(rdhelper::CAESEncryption::KeyMaterialSize);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(5 * i + 11);
    return key;
}();

// Command n's body: its number and bytes that differ from command to command.
Bytes Body(int n)
{
    Bytes body(200 + size_t(n % 7) * 97);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(n * 31 + i * 7 + (i >> 3));
    body[0] = uint8_t(n);
    body[1] = uint8_t(n >> 8);
    return body;
}

bool IsData(uint16_t type)
{
    return type == rdhelper::CMD_DATA3 || type == rdhelper::CMD_DATA3_ENCRYPTED || type == rdhelper::CMD_DATA4;
}

int32_t IdOf(const CCommand& command)
{
    const uint8_t* at = command.GetData();
    return int32_t(uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24);
}

// One side: its record, and a transport with the router's carrier and, but for Router, a carrier
// of the given kind beside it (which, as the UDP carrier to the router does, leaves the router's
// carrier active).
struct Side {
    Side(rdnetwork::RDSessionInformationManager& registry, CarrierType beside) : session(registry.CreateSession(0))
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](rdasiolib::RemoteSession& made) {
            return std::make_unique<rdtest::FakeCommandHandler>(made);
        };
        factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
        transport = std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing, factories);
        if (beside != CarrierType::Router) {
            udp = std::make_shared<rdtest::FakeSwitchCarrier>(transport, beside);
            transport->AddCarrier(udp);
        }
        session->RemoteSession = transport;
        auto key = std::make_shared<rdhelper::CAESEncryption>();
        key->SetKey(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
        key->SetKey2(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
        session->SessionKey = key;
        session->EncryptionStatus = 1;
        session->PartnerProtocolVersion = 41;
    }
    ~Side()
    {
        session->LegacyDataCmdSenderMember->Shutdown();
        session->LegacyDataCmdReceiverMember->Shutdown();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        session->RemoteSession.reset();
        transport->GetCarrierContainer().CancelTimers();
    }

    std::shared_ptr<rdnetwork::RDSessionInformation> session;
    std::shared_ptr<rdasiolib::RemoteSession> transport;
    std::shared_ptr<rdtest::FakeSwitchCarrier> udp;
};

// The link between the two: what a side sends waits in its direction's queue until Pump hands it
// to the other side, unless the loss takes it. Beside the random loss, the first copy of some
// chosen commands is lost for sure: so each kind of loss happens in every run.
class LossyLink {
public:
    struct Loss {
        double rate;
        uint32_t seed;
    };

    LossyLink(Side& desk, Side& view, Loss loss) : m_Random(loss.seed), m_Chance(loss.rate)
    {
        Attach(desk, view, m_ToView);
        Attach(view, desk, m_ToDesk);
    }
    // Delivers until both directions are empty; false when that never happens.
    bool Pump()
    {
        for (int rounds = 0; rounds < 100000; ++rounds) {
            std::optional<std::pair<Side*, CCommand>> next;
            {
                std::lock_guard held(m_Lock);
                for (std::deque<std::pair<Side*, CCommand>>* queue : {&m_ToView, &m_ToDesk})
                    if (!next && !queue->empty()) {
                        next = std::move(queue->front());
                        queue->pop_front();
                    }
            }
            if (!next)
                return true;
            next->first->session->CCommandReceiverMember->ReceiveCCommand(next->second);
        }
        return false;
    }
    // The first `copies` sent of the data packet of that id are lost.
    void LoseCopiesOf(int32_t id, int copies)
    {
        std::lock_guard held(m_Lock);
        m_LoseData[id] = copies;
    }
    std::map<uint16_t, int> Lost()
    {
        std::lock_guard held(m_Lock);
        return m_Lost;
    }

private:
    void Attach(Side& from, Side& to, std::deque<std::pair<Side*, CCommand>>& queue)
    {
        from.session->CCommandSenderMember->FilterSignal.connect([this, &to, &queue](const CCommand& command) {
            std::lock_guard held(m_Lock);
            if (Loses(command))
                ++m_Lost[command.GetType()];
            else
                queue.emplace_back(&to, command);
            return true;
        });
    }
    // Under the lock.
    bool Loses(const CCommand& command)
    {
        const uint16_t type = command.GetType();
        if (IsData(type)) {
            const auto chosen = m_LoseData.find(IdOf(command));
            if (chosen != m_LoseData.end() && chosen->second > 0) {
                --chosen->second;
                return true;
            }
        }
        // The first resend request and the first acknowledgement of each side's run.
        if ((type == rdhelper::CMD_DATA3_RESENDPACKETS || type == rdhelper::CMD_DATA3_ACKPACKET) &&
            m_Seen[type]++ == 0)
            return true;
        return m_Chance(m_Random);
    }

    std::mutex m_Lock;
    std::mt19937 m_Random;
    std::bernoulli_distribution m_Chance;
    std::deque<std::pair<Side*, CCommand>> m_ToView, m_ToDesk;
    std::map<int32_t, int> m_LoseData;
    std::map<uint16_t, int> m_Seen, m_Lost;
};

class LegacyDataLossTest : public ::testing::TestWithParam<LossyLink::Loss>, protected rdtest::ManualClockSessions {};

TEST_P(LegacyDataLossTest, NoCommandWaitsForGoodOnTheRoutersUdpLeg)
{
    Side desk(registry, CarrierType::Router);
    Side view(registry, CarrierType::UdpToRouter);
    LossyLink link(desk, view, GetParam());

    std::mutex lock;
    std::vector<Bytes> received;
    view.session->RDCommandReceiverMember->FilterSignal.connect([&](BCommand& command) {
        if (command.GetType() == kCommandType) {
            const rdhelper::ByteArrayTuple body = command.GetParam(1);
            std::lock_guard held(lock);
            received.emplace_back(body.data.get(), body.data.get() + body.length);
        }
        return true;
    });
    const auto count = [&] {
        std::lock_guard held(lock);
        return received.size();
    };

    // Each command leaves as a packet of its own (the write completes at once): command n is
    // packet n + 1, behind the greeting. Lost for sure: one in the middle with its first resend,
    // one followed by a quiet spell, and the very last one, which no later packet reveals.
    link.LoseCopiesOf(38, 2);
    link.LoseCopiesOf(201, 1);
    link.LoseCopiesOf(kCommands + 1, 1);
    rdnetwork::LegacyDataCmdSender& sender = *desk.session->LegacyDataCmdSenderMember;
    sender.SendRawData(kGreeting, sizeof kGreeting);
    for (int n = 1; n <= kCommands; ++n) {
        BCommand command(kCommandType, BCommand::ClassSession);
        const Bytes body = Body(n);
        command.SetParam(1, body.data(), int32_t(body.size()));
        sender.SendBCommand(command);
        ASSERT_TRUE(link.Pump());
        if (n % 20 == 0)
            Elapse(10);
        if (n == 200)
            Elapse(2000);
    }

    // A minute on the link's clock is far more than the recovery needs.
    for (int step = 0; step < 600 && (count() < size_t(kCommands) || !sender.GetSendQueue().Empty()); ++step) {
        Elapse(100);
        ASSERT_TRUE(link.Pump());
    }
    const std::map<uint16_t, int> lost = link.Lost();
    ASSERT_EQ(count(), size_t(kCommands)) << "data packets lost: "
                                          << (lost.count(rdhelper::CMD_DATA4) ? lost.at(rdhelper::CMD_DATA4) : 0);
    {
        std::lock_guard held(lock);
        for (int n = 1; n <= kCommands; ++n)
            ASSERT_EQ(received[size_t(n - 1)], Body(n)) << "command " << n;
    }
    EXPECT_TRUE(sender.GetSendQueue().Empty()) << "every packet acknowledged";
    EXPECT_GT(lost.count(rdhelper::CMD_DATA3_RESENDPACKETS), 0u);
    EXPECT_GT(lost.count(rdhelper::CMD_DATA3_ACKPACKET), 0u);
}

INSTANTIATE_TEST_SUITE_P(Losses, LegacyDataLossTest,
                         ::testing::Values(LossyLink::Loss{0.02, 7}, LossyLink::Loss{0.02, 8},
                                           LossyLink::Loss{0.05, 9}),
                         [](const ::testing::TestParamInfo<LossyLink::Loss>& info) {
                             return "Percent" + std::to_string(int(info.param.rate * 100 + 0.5)) + "Seed" +
                                    std::to_string(info.param.seed);
                         });

} // namespace
} // namespace legacydataloss
