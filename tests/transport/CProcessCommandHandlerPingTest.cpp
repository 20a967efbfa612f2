#include "transport/CProcessCommandHandlerPing.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "support/FakeCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "transport/AsioSettings.h"
#include "transport/IConnection.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using rdasiolib::ConnectResult;
using rdasiolib::RemoteSession;
using SimplePinger = rdasiolib::CProcessCommandHandlerPing::SimplePinger;
using PingBytes = std::vector<uint8_t>;

class PingSession : public rdtest::FakeRemoteSession {
public:
    PingSession() : FakeRemoteSession(Dir_Outgoing, SessionType_Ping) {}
    void Disconnect(uint32_t reason) override
    {
        std::lock_guard held(m_DisconnectLock);
        disconnects.push_back(reason);
    }
    std::vector<uint32_t> Disconnects()
    {
        std::lock_guard held(m_DisconnectLock);
        return disconnects;
    }

private:
    std::mutex m_DisconnectLock;
    std::vector<uint32_t> disconnects;
};

// Records the commands it is given and whether it was told to read.
class PingCarrier : public rdtest::FakeCarrier {
public:
    using FakeCarrier::FakeCarrier;
    bool QueueCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler, bool front) override
    {
        {
            std::lock_guard held(m_SentLock);
            sent.push_back({command.GetType(), PingBytes(command.GetData(), command.GetData() + command.GetLength())});
        }
        return FakeCarrier::QueueCommand(command, std::move(completion), std::move(ackHandler), front);
    }
    void StartReading() override { ++reads; }

    struct Sent {
        uint16_t type;
        PingBytes payload;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> SentCommands()
    {
        std::lock_guard held(m_SentLock);
        return sent;
    }
    std::atomic<int> reads{0};

private:
    std::mutex m_SentLock;
    std::vector<Sent> sent;
};

struct PingPeer {
    std::shared_ptr<PingSession> session = std::make_shared<PingSession>();
    std::shared_ptr<PingCarrier> carrier;

    explicit PingPeer(bool withCarrier)
    {
        if (withCarrier) {
            carrier = std::make_shared<PingCarrier>(session);
            session->m_Carrier = carrier;
        }
    }
    int Pings() { return carrier ? static_cast<int>(carrier->SentCommands().size()) : 0; }
};

// The client ID a sent ping must carry.
struct OwnClientID {
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    explicit OwnClientID(int32_t id)
    {
        settings->SetProperty(L"ClientID", id, false, rdhelper::ChangedByLogic);
        rdasiolib::SetTransportSettings(settings);
    }
    ~OwnClientID() { rdasiolib::SetTransportSettings(nullptr); }
};

TEST(SimplePinger, ReportsOnceWhetherTheServerWasReachedAndAnsweredAcceptably)
{
    constexpr auto Connected = rdasiolib::ConnectResult_Connected;
    constexpr auto Failed = rdasiolib::ConnectResult_Failed;
    // An answer of none: the ping session's handler went away unanswered (no session, 0).
    struct Case {
        uint32_t expected;
        bool sendPing;
        ConnectResult result;
        bool carrier;
        std::vector<std::optional<uint32_t>> answers;
        bool reported;
        int pings;
        int disconnects;
    };
    const Case cases[] = {
        {0, true, Failed, true, {std::nullopt}, false, 0, 0},
        {0, false, Failed, true, {}, false, 0, 0},
        {0, false, Connected, true, {}, true, 0, 0},
        {0, true, Connected, true, {1}, true, 1, 1},
        {0, true, Connected, true, {0}, false, 1, 1},
        {7, true, Connected, true, {7}, true, 1, 1},
        {7, true, Connected, true, {8}, false, 1, 1},
        {7, true, Connected, true, {0}, false, 1, 1},
        // A second answer reports nothing more but ends the session again.
        {0, true, Connected, true, {1, 0}, true, 1, 2},
        {0, true, Connected, true, {8, std::nullopt}, true, 1, 1},
        // No carrier: nothing is sent, and the handler's going reports.
        {0, true, Connected, false, {std::nullopt}, false, 0, 0},
        // Nobody answers nor calls: the pinger's end reports.
        {0, true, Connected, true, {}, false, 1, 0},
    };
    rdtest::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "expected " << c.expected << " ping " << c.sendPing << " result " << c.result
                                        << " carrier " << c.carrier << " answers " << c.answers.size());
        PingPeer peer(c.carrier);
        std::vector<bool> reports;
        auto pinger = std::make_shared<SimplePinger>([&](bool ok) { reports.push_back(ok); }, c.expected);
        pinger->SimplePingerConnect(c.sendPing, peer.session, c.result);
        for (const std::optional<uint32_t>& answer : c.answers)
            pinger->SimplePingerAnswer(answer ? std::shared_ptr<RemoteSession>(peer.session) : nullptr,
                                       answer.value_or(0));
        pinger.reset();
        rdtest::SettleStrand(peer.session->GetStrand());

        EXPECT_EQ(reports, std::vector<bool>{c.reported});
        EXPECT_EQ(peer.Pings(), c.pings);
        EXPECT_EQ(peer.session->Disconnects(), std::vector<uint32_t>(c.disconnects, 0));
        if (peer.carrier) {
            EXPECT_EQ(peer.carrier->reads, c.pings);
        }
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "CProcessCommandHandlerPing::SimplePingerConnect: remote session has no carrier"),
              1);
}

TEST(SimplePinger, PingCarriesTheOwnClientIdAndBothOperationsRunOnThePingersStrand)
{
    OwnClientID own(0x0A0B0C0D);
    PingPeer peer(true);
    std::promise<std::pair<bool, bool>> reported;  // the result, and whether it came on the pinger's strand
    rdhelper::CStrand* strand = nullptr;
    auto pinger = std::make_shared<SimplePinger>(
        [&](bool ok) { reported.set_value({ok, strand->RunningInThisThread()}); }, 0);
    strand = &pinger->GetStrand();
    SimplePinger::ConnectHandler connect = SimplePinger::BindConnect(pinger, true);
    SimplePinger::AnswerHandler answer = SimplePinger::BindAnswer(pinger);
    pinger.reset();

    std::thread([&] { connect(peer.session, rdasiolib::ConnectResult_Connected); }).join();
    ASSERT_TRUE(peer.carrier->WaitForSent(1));
    EXPECT_EQ(peer.carrier->SentCommands(),
              (std::vector<PingCarrier::Sent>{{rdhelper::CMD_PING, {0x0D, 0x0C, 0x0B, 0x0A}}}));

    std::thread([&] { answer(peer.session, 5); }).join();
    std::future<std::pair<bool, bool>> result = reported.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), std::make_pair(true, true));
    // The pinger goes with its last handler and reports nothing more (a second report would throw).
    rdtest::SettleStrand(peer.session->GetStrand());
    connect = nullptr;
    answer = nullptr;
    EXPECT_EQ(peer.session->Disconnects(), std::vector<uint32_t>{0});
}

} // namespace
