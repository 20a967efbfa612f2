#include "transport/UdpSendPath.h"

#include "support/FakeUdpCmdBuffer.h"
#include "transport/AsioLibError.h"
#include "transport/UdpSendCache.h"
#include "transport/PacketFlowControlLegacy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

using rdasiolib::UdpSendPath;
using rdtest::FakeUdpCmdBuffer;

constexpr uint8_t kSequenced = rdasiolib::IUdpCmdBuffer::kSequenced;

namespace {

// A flow control whose permission is scripted: it either lets the entry go through the send
// signal, answers true without sending (as a permission that reached no slot does), or refuses.
class ScriptedFlowControl : public rdasiolib::PacketFlowControlLegacy {
public:
    enum class Answer { Send, TrueWithoutSending, Refuse };
    ScriptedFlowControl() : PacketFlowControlLegacy(nullptr) {}

    bool CanSend() override
    {
        // A loop that keeps asking is cut off here instead of spinning the test forever.
        if (++asked > 100)
            return false;
        if (answer == Answer::Refuse)
            return false;
        if (answer == Answer::Send)
            EmitSendNext();
        return true;
    }
    void PacketSent(const PacketBuffer& packet) override { sent.push_back(packet); }
    std::unique_ptr<rdasiolib::UdpSendCache> TakeSendCache() override
    {
        auto cache = std::make_unique<rdasiolib::UdpSendCache>(40960);
        cache->Add(FakeUdpCmdBuffer::Make("cached", 7, {.deliveryFlags = kSequenced, .number = {1, false}}));
        return cache;
    }

    Answer answer = Answer::Send;
    int asked = 0;
    std::vector<PacketBuffer> sent;
};

std::string Name(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer)
{
    return static_cast<const FakeUdpCmdBuffer&>(*buffer).name;
}

// A send path over the scripted flow control, wired as the connection wires it; the socket
// records what it was given.
struct UdpFixture {
    std::shared_ptr<ScriptedFlowControl> flow = std::make_shared<ScriptedFlowControl>();
    std::string socket;
    std::vector<std::shared_ptr<rdasiolib::IUdpCmdBuffer>> inFlight;
    std::map<std::string, std::vector<int>> completions;
    UdpSendPath path{[this](const auto& buffer, auto) {
        socket += Name(buffer);
        inFlight.push_back(buffer);
    }};

    UdpFixture()
    {
        path.SetFlowControl(flow);
        flow->ConnectSendNext([this] { path.SendNext(); });
    }
    // Every packet is sequenced and numbered by its letter; lower case ones carry the priority
    // mark, so only the upper case ones must be acknowledged.
    void Queue(const std::string& names)
    {
        for (char c : names) {
            const std::string name(1, c);
            const bool priority = std::islower(static_cast<unsigned char>(c));
            const FakeUdpCmdBuffer::Marks marks{.resend = priority,
                                                .deliveryFlags = kSequenced,
                                                .number = {static_cast<uint32_t>(c), priority}};
            path.AddToSendQueue({FakeUdpCmdBuffer::Make(name, 10, marks),
                                 {[this, name](const boost::system::error_code& e) {
                                     completions[name].push_back(e.value());
                                 }}});
        }
    }
    std::string HeldBack() const
    {
        std::string names;
        rdasiolib::UdpSendQueue copy = path.GetHeldBackQueue();
        while (!copy.IsEmpty()) {
            const auto entry = copy.PopFront();
            names += Name(entry.buffer) + (entry.handlers.empty() ? "" : "+handlers");
        }
        return names;
    }
    static std::string Packets(const rdasiolib::UdpSendCache& cache)
    {
        std::string names;
        for (const auto& [number, buffer] : cache.GetPackets())
            names += Name(buffer);
        return names;
    }
};

} // namespace

TEST(UdpSendPathTest, PriorityEntriesGoWithoutPermissionAndNormalOnesWaitForIt)
{
    using Answer = ScriptedFlowControl::Answer;
    struct Case {
        Answer answer;
        std::string sent;
        uint32_t left;
        int asked;
    };
    // The middle row is a permission that sent nothing: the loop must stop, not ask again.
    for (const Case& c : {Case{Answer::Send, "bdAC", 0, 2}, Case{Answer::TrueWithoutSending, "bd", 2, 1},
                          Case{Answer::Refuse, "bd", 2, 1}}) {
        UdpFixture f;
        f.flow->answer = c.answer;
        f.Queue("AbCd");
        f.path.SendQueuedData();
        EXPECT_EQ(f.socket, c.sent);
        EXPECT_EQ(f.path.GetSendQueueSize(), c.left);
        EXPECT_EQ(f.flow->asked, c.asked);
        EXPECT_EQ(f.flow->sent.size(), c.sent.size());
    }
}

TEST(UdpSendPathTest, ClearingCompletesTheHandlersWithTheErrorAndHoldsThePacketsBack)
{
    UdpFixture f;
    f.flow->answer = ScriptedFlowControl::Answer::Refuse;
    f.Queue("AbC");
    f.path.ClearSendQueueWithError(rdasiolib::error::make_error_code(rdasiolib::error::connection_closing));

    EXPECT_TRUE(f.path.IsSendQueueEmpty());
    EXPECT_EQ(f.path.GetSendQueueSize(), 0u);
    EXPECT_EQ(f.path.GetSendQueueBytes(), 0u);
    EXPECT_EQ(f.completions, (std::map<std::string, std::vector<int>>{{"A", {3}}, {"b", {3}}, {"C", {3}}}));
    EXPECT_EQ(f.HeldBack(), "bAC");  // in leaving order, without the handlers already completed
    EXPECT_EQ(f.socket, "");
}

TEST(UdpSendPathTest, CollectionHandsTheHeldBackPacketsOverOnce)
{
    UdpFixture f;
    f.flow->answer = ScriptedFlowControl::Answer::Refuse;
    f.Queue("AbC");
    f.path.ClearSendQueueWithError(rdasiolib::error::make_error_code(rdasiolib::error::connection_closing));
    f.Queue("DeF");

    // The flow control's copy, then the cacheable normal entries of both queues.
    const auto first = f.path.CollectUnacknowledged({9, false});
    EXPECT_EQ(UdpFixture::Packets(first.GetCache()), "cachedACDF");  // by packet number
    EXPECT_EQ(first.GetCache().GetCapacity(), 40960u);
    EXPECT_EQ(first.GetCache().GetCachedBytes(), 47u);
    EXPECT_EQ(first.GetReceivePosition(), (rdasiolib::UdpPacketNumber{9, false}));
    EXPECT_EQ(f.HeldBack(), "");
    // The send queue still waits and is collected again; the held-back packets are not.
    EXPECT_EQ(UdpFixture::Packets(f.path.CollectUnacknowledged({}).GetCache()), "cachedDF");
    EXPECT_EQ(f.path.GetSendQueueSize(), 3u);
}

TEST(UdpSendPathTest, BytesInFlightCountUntilTheSendCompletes)
{
    UdpFixture f;
    f.path.AddToSendQueue({FakeUdpCmdBuffer::Make("A", 100), {}});
    f.path.AddToSendQueue({FakeUdpCmdBuffer::Make("B", 200), {}});
    EXPECT_EQ(f.path.GetSendQueueBytes(), 300u);

    f.path.SendNext();
    EXPECT_EQ(f.path.GetSendQueueBytes(), 300u);  // 100 in flight, 200 queued
    f.path.HandleSent(*f.inFlight.at(0));
    EXPECT_EQ(f.path.GetSendQueueBytes(), 200u);
}

TEST(UdpSendPathTest, AnEntryWithoutABufferCompletesWhenItLeaves)
{
    UdpFixture f;
    std::vector<int> codes;
    f.Queue("A");
    f.path.AddToSendQueue({nullptr, {[&](const boost::system::error_code& e) { codes.push_back(e.value()); }}});
    f.Queue("B");
    f.path.SendQueuedData();
    EXPECT_EQ(f.socket, "AB");
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_EQ(f.flow->sent.size(), 2u);  // the flow control saw only the packets
}

TEST(UdpSendPathTest, OnlyPacketsThatMustBeAcknowledgedAreCollected)
{
    constexpr uint8_t kTolerant = rdasiolib::IUdpCmdBuffer::kTolerant;
    for (const auto& [flags, collected] : {std::pair<uint8_t, size_t>{kSequenced, 1}, {kSequenced | kTolerant, 0},
                                           {0, 0}, {kTolerant, 0}}) {
        UdpFixture f;
        f.flow->answer = ScriptedFlowControl::Answer::Refuse;
        f.path.AddToSendQueue({FakeUdpCmdBuffer::Make("A", 10, {.deliveryFlags = flags, .number = {5, false}}), {}});
        EXPECT_EQ(f.path.CollectUnacknowledged({}).GetCache().GetPacketCount(), collected + 1) << "flags " << int(flags);
    }
}
