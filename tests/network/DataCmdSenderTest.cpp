// The sending half of the legacy data path: commands into one stream per send class, cut into
// numbered, encrypted packets of the carrier's size, one in flight at a time and the highest class
// first, held back by the bandwidth limit on a manual clock; and what the partner's receiver makes
// of them. The session's transport is a double that records each command with its carrier
// selector and completes the write at once, or holds it when told.
#include "core/BCommand.h"
#include "core/BCommandStreamReader.h"
#include "core/CCommand.h"
#include "core/CStreamData.h"
#include "crypto/CAESEncryption.h"
#include "ipc/CIOService.h"
#include "network/CCommandReceiver.h"
#include "network/DataCmdSender.h"
#include "network/LegacyDataAccumulator.h"
#include "network/PacketQueue.h"
#include "network/PacketTracer.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionMembers.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/ManualClockSessions.h"
#include "support/LogLines.h"
#include "support/Eventually.h"
#include "support/StrandWork.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace datacmdsendertest {
using rdhelper::BCommand;
using rdhelper::CCommand;
using rdnetwork::LegacyDataCmdSender;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads four bytes in little-endian order. The shifts are done unsigned so that a top byte of 0x80
// or more does not shift into the sign bit. The caller must make sure that four bytes follow the
// position.
int32_t ReadI32(const Bytes& bytes, size_t at)
{
    return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                   uint32_t(bytes[at + 3]) << 24);
}

// The fixed seed gives the same bytes on each run. Deflate gains next to nothing on them, so 6000
// bytes of noise still fill several packets, whereas a repeated letter would shrink to a few
// bytes.
Bytes Noise(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

// Every rig that gets a key uses this material, so what one side encrypts the other can decrypt.
const Bytes kKeyMaterial = [] {
    Bytes key(rdhelper::CAESEncryption::KeyMaterialSize);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(11 * i + 5);
    return key;
}();

// One recorded command, copied out of the sender's buffer so that it can be examined after the
// call has returned.
struct Wire {
    uint16_t type;
    Bytes data;
    uint32_t sendClass;
    uint32_t selector;

    bool IsData() const
    {
        return type == rdhelper::CMD_DATA3_ENCRYPTED || type == rdhelper::CMD_DATA4 ||
               type == rdhelper::CMD_DATA_DIRECTED;
    }
};

class RecordingTransport : public rdasiolib::RemoteSession {
public:
    explicit RecordingTransport(const rdasiolib::RemoteSessionHandlerFactories& factories)
        : RemoteSession(Dir_Outgoing, factories)
    {
    }

    // Records the command, then treats its completion in one of three ways: held for the test, run
    // at once, or posted to the I/O service. The completion runs after the lock is released
    // because it makes the sender cut the next packet, which calls back into this method and would
    // block on the same mutex.
    void SendCmd(const CCommand& command, Handler completion, Handler, uint32_t selector) override
    {
        Handler now;
        {
            std::lock_guard held(m_Lock);
            m_Sent.push_back({command.GetType(), Bytes(command.GetData(), command.GetData() + command.GetLength()),
                              command.GetSendClass(), selector});
            // A command without a completion is queued too, which is why CompleteAll looks before
            // it calls.
            if (hold)
                m_Held.push_back(std::move(completion));
            else
                now = std::move(completion);
        }
        if (!now)
            return;
        // Running the completion here lets the whole chain finish inside the first send, so a test
        // can take the packets as soon as its call returns.
        if (!post) {
            now({});
            return;
        }
        // Completed on the I/O worker, as a real transport does.
        const int flying = ++inFlight;
        // Raises the recorded maximum without a lock. When the exchange fails, the current maximum
        // is loaded and compared again, so the loop ends as soon as another thread has stored a
        // value at least as high.
        int highest = maxInFlight.load();
        while (flying > highest && !maxInFlight.compare_exchange_weak(highest, flying)) {
        }
        // Raised before posting, so a thread waiting for zero cannot overlook a completion that is
        // queued but has not run.
        ++pending;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [this, now = std::move(now)] {
            // The order matters. The write counts as finished before its completion starts the
            // next one, or a single chain would show two in flight. The pending count falls only
            // afterwards, when a follow-up send has already raised it, so it does not touch zero
            // in the middle of a chain.
            --inFlight;
            now({});
            --pending;
        });
    }
    uint32_t GetRouterCarrierType() const override { return routerType; }

    // The data commands sent since the last call.
    std::vector<Wire> TakeData()
    {
        std::lock_guard held(m_Lock);
        std::vector<Wire> data;
        for (Wire& wire : m_Sent)
            if (wire.IsData())
                data.push_back(std::move(wire));
        // Commands that are not data are dropped as well, so a later call does not see them.
        m_Sent.clear();
        return data;
    }
    void CompleteOldest(const boost::system::error_code& error)
    {
        Handler completion;
        {
            std::lock_guard held(m_Lock);
            ASSERT_FALSE(m_Held.empty());
            completion = std::move(m_Held.front());
            m_Held.pop_front();
        }
        // Called outside the lock, because a completion without error sends the next packet
        // through SendCmd.
        completion(error);
    }

    // Completes every held write that has a completion, oldest first.
    void CompleteAll()
    {
        std::deque<Handler> held;
        {
            std::lock_guard lock(m_Lock);
            // Swapping the queue out means that writes made by these completions are held anew and
            // not completed in the same pass.
            held.swap(m_Held);
        }
        for (Handler& completion : held)
            if (completion)
                completion({});
    }

    // Both switches are plain variables, so a test sets them while no other thread is sending.
    bool hold = false;
    bool post = false;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    // Posted completions not yet returned.
    std::atomic<int> pending{0};
    uint32_t routerType = rdasiolib::Carrier::Type_Tcp;

private:
    std::mutex m_Lock;
    std::vector<Wire> m_Sent;
    std::deque<Handler> m_Held;
};

// A UDP carrier to the partner that reports its own packet size.
class SizedUdpCarrier : public rdtest::FakeSwitchCarrier {
public:
    SizedUdpCarrier(const std::shared_ptr<rdasiolib::RemoteSession>& session, uint16_t size)
        : FakeSwitchCarrier(session, rdhelper::CarrierType::UdpToPartner), m_Size(size)
    {
    }
    uint16_t GetPacketSize() const override { return m_Size; }

private:
    const uint16_t m_Size;
};

// One session with its transport double; encryption not ready until Ready().
class Rig {
public:
    // The default partner version, 35, gets the 12-byte data form; with 34 the sender uses the
    // 8-byte one.
    explicit Rig(rdnetwork::RDSessionInformationManager& registry, uint32_t partnerVersion = 35)
        : session(registry.CreateSession(0))
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](rdasiolib::RemoteSession& made) {
            return std::make_unique<rdtest::FakeCommandHandler>(made);
        };
        factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
        transport = std::make_shared<RecordingTransport>(factories);
        session->RemoteSession = transport;
        session->PartnerProtocolVersion = partnerVersion;
    }
    ~Rig()
    {
        // Sender and receiver are shut down before the I/O service is drained, so nothing new is
        // started. Draining comes before the transport goes because the posted completions hold a
        // bare pointer to it.
        sender().Shutdown();
        session->LegacyDataCmdReceiverMember->Shutdown();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        session->RemoteSession.reset();
        transport->GetCarrierContainer().CancelTimers();
    }

    LegacyDataCmdSender& sender() { return *session->LegacyDataCmdSenderMember; }

    // Sets the key but leaves the encryption status alone, so a test can pair a key with a status
    // that is not ready.
    void Key()
    {
        auto key = std::make_shared<rdhelper::CAESEncryption>();
        key->SetKey(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
        key->SetKey2(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
        session->SessionKey = key;
    }
    void Ready()
    {
        Key();
        // Data queued before this point still needs a call to SendAllData, which the tests with
        // waiting data make themselves.
        session->EncryptionStatus = 1;
    }
    void UseUdp(uint16_t packetSize)
    {
        auto udp = std::make_shared<SizedUdpCarrier>(transport, packetSize);
        transport->AddCarrier(udp);
        // The switch runs on the transport's strand. The assertion after it makes sure that the
        // carrier really is active, since the packet sizes in the tests build on it.
        rdtest::RunOnStrand(transport->GetStrand(), [this] {
            transport->GetCarrierContainer().SwitchToCarrier(int(rdhelper::CarrierType::UdpToPartner), [](bool) {});
        });
        ASSERT_EQ(transport->GetActiveCarrierPacketSize(), packetSize);
    }
    void SendRaw(const Bytes& bytes) { sender().SendRawData(bytes.data(), uint32_t(bytes.size())); }

    std::shared_ptr<rdnetwork::RDSessionInformation> session;
    std::shared_ptr<RecordingTransport> transport;
};

// The payload of a data command and the header size its type has.
Bytes PayloadOf(const Wire& wire)
{
    // The header length depends on the form, and with it the room for payload: a 2048-byte packet
    // carries 2036, 2032 or 2040 bytes.
    const size_t header = wire.type == rdhelper::CMD_DATA4            ? 12
                          : wire.type == rdhelper::CMD_DATA_DIRECTED ? 16
                                                                      : 8;
    return Bytes(wire.data.begin() + long(header), wire.data.end());
}

// What the partner decrypts, in the order of the packets given.
Bytes PartnerDecrypts(const std::vector<Wire>& packets)
{
    // Stands in for the other side with the second key, the one the data packets are encrypted
    // with. Crypt2 works in place, hence the copy of each payload.
    rdhelper::CAESEncryption partner;
    partner.SetKey2(kKeyMaterial.data(), uint32_t(kKeyMaterial.size()));
    Bytes plain;
    for (const Wire& wire : packets) {
        Bytes payload = PayloadOf(wire);
        partner.Crypt2(payload.data(), uint32_t(payload.size()), 0);
        plain.insert(plain.end(), payload.begin(), payload.end());
    }
    return plain;
}

BCommand Command(uint8_t type, const Bytes& body)
{
    BCommand command(type, BCommand::ClassSession);
    command.SetParam(1, body.data(), int32_t(body.size()));
    return command;
}

class DataCmdSenderTest : public ::testing::Test, protected rdtest::ManualClockSessions {};

TEST_F(DataCmdSenderTest, MaxPacketSizeFollowsTheCarrierAndTheStreams)
{
    {
        Rig rig(registry);
        // The rig keeps its own pointer to the transport, so its destructor can still reach it
        // after the session has let go.
        rig.session->RemoteSession.reset();
        EXPECT_EQ(rig.sender().GetMaxPacketSize(), 0u) << "no transport session";
    }
    // An active UDP carrier decides the size whether or not the streams have started. Without one
    // the size is 32768 until they start, and then 2048 over TCP or 16384 over HTTP. A UDP size of
    // 0 means that the case uses no such carrier.
    const struct {
        bool streamsStarted;
        uint32_t routerType;
        uint16_t udpSize;
        uint32_t expected;
    } cases[] = {
        {false, rdasiolib::Carrier::Type_Tcp, 0, 32768},   {false, rdasiolib::Carrier::Type_Http, 0, 32768},
        {true, rdasiolib::Carrier::Type_Tcp, 0, 2048},     {true, rdasiolib::Carrier::Type_Http, 0, 16384},
        {true, rdasiolib::Carrier::Type_Http, 1400, 1400}, {false, rdasiolib::Carrier::Type_Tcp, 1400, 1400},
    };
    for (const auto& c : cases) {
        Rig rig(registry);
        rig.session->StreamsStarted = c.streamsStarted;
        rig.transport->routerType = c.routerType;
        if (c.udpSize)
            rig.UseUdp(c.udpSize);
        EXPECT_EQ(rig.sender().GetMaxPacketSize(), c.expected)
            << "started " << c.streamsStarted << " router " << c.routerType << " udp " << c.udpSize;
    }
}

TEST_F(DataCmdSenderTest, FormsAndPayloadSizes)
{
    const Bytes blob = Noise(5000, 1);
    // The payload is the packet size less the header: 2048 - 12 = 2036, 2048 - 8 = 2040, 2048 - 16
    // = 2032 and 12 - 8 = 4. In the last two cases nothing is left, 12 - 12 and 16 - 16, and a
    // type of 0 marks that no packet is expected.
    const struct {
        uint32_t version;
        uint64_t directedTo;
        uint16_t packetSize;
        uint16_t type;
        size_t payload;
    } cases[] = {
        {35, 0, 2048, rdhelper::CMD_DATA4, 2036},
        {34, 0, 2048, rdhelper::CMD_DATA3_ENCRYPTED, 2040},
        {35, ~uint64_t{0}, 2048, rdhelper::CMD_DATA_DIRECTED, 2032},
        {34, 0, 12, rdhelper::CMD_DATA3_ENCRYPTED, 4},
        // Not above the header: nothing can be cut.
        {35, 0, 12, 0, 0},
        {35, 5, 16, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " directed " << c.directedTo << " size "
                                        << c.packetSize);
        Rig rig(registry, c.version);
        // A value other than 0 selects the directed form, whatever else the partner's version
        // would give.
        rig.session->MeetingBlock.DirectedSessionID = c.directedTo;
        rig.UseUdp(c.packetSize);
        rig.Ready();
        rig.SendRaw(blob);
        const auto packets = rig.transport->TakeData();
        if (c.type == 0) {
            EXPECT_TRUE(packets.empty());
            continue;
        }
        // Rounds up: 5000 bytes at 2036 each make 3 packets, the last with 5000 - 4072 = 928. At 4
        // bytes each they make 1250, all of them full.
        const size_t count = (blob.size() + c.payload - 1) / c.payload;
        ASSERT_EQ(packets.size(), count);
        for (size_t i = 0; i < count; ++i) {
            const Wire& wire = packets[i];
            ASSERT_EQ(wire.type, c.type);
            EXPECT_EQ(PayloadOf(wire).size(), i + 1 < count ? c.payload : blob.size() - c.payload * (count - 1));
            EXPECT_EQ(wire.sendClass, LegacyDataCmdSender::kRawSendClass);
            if (c.directedTo) {
                // Byte 4 is the encrypted flag and the last eight bytes are the directed session,
                // which are all 255 for the inverted zero. There is no packet number in this form.
                EXPECT_EQ(Bytes(wire.data.begin(), wire.data.begin() + 16),
                          (Bytes{16, 0, 0, 0, 1, 128, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}));
                EXPECT_EQ(wire.selector, 1u) << "directed data go to the router";
            } else {
                EXPECT_EQ(ReadI32(wire.data, 0), int32_t(i + 1)) << "numbered from 1";
                EXPECT_EQ(wire.selector, 1003u);
                if (c.type == rdhelper::CMD_DATA4) {
                    EXPECT_EQ(Bytes(wire.data.begin() + 8, wire.data.begin() + 12), (Bytes{1, 128, 0, 0}));
                }
            }
        }
        EXPECT_EQ(PartnerDecrypts(packets), blob);
        // A directed packet has no number to ask for again, so it is neither kept for resending
        // nor counted by the tracer.
        EXPECT_EQ(rig.sender().GetSendQueue().Count(), c.directedTo ? 0u : count) << "numbered packets are kept";
        EXPECT_EQ(rig.session->PacketTracerInstance->LastPacketSent(), c.directedTo ? 0 : int32_t(count));
    }
}

TEST_F(DataCmdSenderTest, HighestSendClassFirstWithIdsAcrossClasses)
{
    Rig rig(registry);
    // The three sends use classes 72, 136 and 128, queued lowest first, so packets in the order of
    // the calls would fail the check.
    BCommand prioritised = Command(6, Noise(6000, 2));
    prioritised.SetParamU32(BCommand::ParamSendClass, 72);
    BCommand ordinary = Command(5, Noise(6000, 3));
    rig.sender().SendBCommand(prioritised);
    rig.sender().SendBCommand(ordinary);
    rig.SendRaw(Noise(3000, 4));
    EXPECT_TRUE(rig.transport->TakeData().empty()) << "nothing leaves before the encryption is ready";
    // Starting the streams also lowers the TCP packet size from 32768 to 2048, for the other
    // classes too, which is why full packets of 2048 are expected throughout.
    EXPECT_TRUE(rig.session->StreamsStarted) << "class 72 is prioritised traffic";

    rig.Ready();
    rig.sender().SendAllData();
    const auto packets = rig.transport->TakeData();
    std::vector<uint32_t> classes;
    std::map<uint32_t, std::vector<size_t>> sizes;
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(ReadI32(packets[i].data, 0), int32_t(i + 1));
        // In the 12-byte form, byte 9 holds the send class.
        classes.push_back(packets[i].data[9]);
        sizes[packets[i].data[9]].push_back(packets[i].data.size());
    }
    // Sorted with greater, so the classes may repeat but must not rise: 136 first, then 128, then
    // 72.
    EXPECT_TRUE(std::is_sorted(classes.begin(), classes.end(), std::greater<>()))
        << testing::PrintToString(classes);
    ASSERT_EQ(sizes.size(), 3u) << testing::PrintToString(classes);
    for (const auto& [sendClass, lengths] : sizes) {
        // Each amount exceeds one payload of 2036 bytes. The 3000 raw bytes, for instance, split
        // into 2036 and 964.
        EXPECT_GE(lengths.size(), 2u) << sendClass;
        for (size_t i = 0; i + 1 < lengths.size(); ++i)
            EXPECT_EQ(lengths[i], 2048u) << "full packets at the prioritised size, class " << sendClass;
        EXPECT_LE(lengths.back(), 2048u);
    }
}

TEST_F(DataCmdSenderTest, SendClassFromParameter251)
{
    const auto with = [](std::function<void(BCommand&)> set) {
        BCommand command = Command(9, {1, 2, 3});
        set(command);
        return command;
    };
    // A missing class, a class of 0 and one stored as 16 bits instead of 32 all fall back to 136.
    // The streams start with 72 and 64 but not with 128 or 136.
    const struct {
        BCommand command;
        uint32_t sendClass;
        bool streamsStarted;
    } cases[] = {
        {with([](BCommand&) {}), 136, false},
        {with([](BCommand& c) { c.SetParamU32(BCommand::ParamSendClass, 136); }), 136, false},
        {with([](BCommand& c) { c.SetParamU32(BCommand::ParamSendClass, 0); }), 136, false},
        {with([](BCommand& c) { c.SetParamU16(BCommand::ParamSendClass, 72); }), 136, false},
        {with([](BCommand& c) { c.SetParamU32(BCommand::ParamSendClass, 128); }), 128, false},
        {with([](BCommand& c) { c.SetParamU32(BCommand::ParamSendClass, 72); }), 72, true},
        {with([](BCommand& c) { c.SetParamU32(BCommand::ParamSendClass, 64); }), 64, true},
    };
    for (const auto& c : cases) {
        Rig rig(registry);
        rig.Ready();
        BCommand command = c.command;
        rig.sender().SendBCommand(command);
        const auto packets = rig.transport->TakeData();
        // The command is small enough for one packet, so the class can be read from the first.
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].data[9], c.sendClass);
        EXPECT_EQ(packets[0].sendClass, c.sendClass) << "the command's flags word";
        EXPECT_EQ(rig.session->StreamsStarted, c.streamsStarted) << c.sendClass;
    }
}

TEST_F(DataCmdSenderTest, NothingLeavesBeforeTheKeyIsReadyAndNothingIsLost)
{
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    // Sending needs both a key and a status of 1 or 2. Status 3 is refused even with a key, and
    // status 2 is refused without one.
    const struct {
        uint32_t status;
        bool key;
        bool directed;
        bool sent;
    } cases[] = {
        {0, false, false, false}, {3, true, false, false},
        // Ready by its status, but with no key to encrypt with.
        {2, false, false, false},
        // Directed data wait for the key as well.
        {0, false, true, false}, {0, true, true, false},
        {1, true, false, true},   {2, true, false, true},  {1, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << " key " << c.key << " directed " << c.directed);
        Rig rig(registry);
        rig.session->MeetingBlock.DirectedSessionID = c.directed ? 9 : 0;
        if (c.key)
            rig.Key();
        rig.session->EncryptionStatus = c.status;
        rig.SendRaw(hello);
        auto packets = rig.transport->TakeData();
        ASSERT_EQ(packets.size(), c.sent ? 1u : 0u);
        if (!c.sent) {
            // The attempt must not use up a packet number, or the first packet to leave would be
            // number 2 and the partner would miss number 1.
            EXPECT_EQ(rig.session->PacketTracerInstance->LastPacketSent(), 0);
            rig.Ready();
            rig.sender().SendAllData();
            packets = rig.transport->TakeData();
            ASSERT_EQ(packets.size(), 1u) << "the bytes waited in their stream";
        }
        EXPECT_NE(PayloadOf(packets[0]), hello);
        // Decrypting to the original shows that the bytes waited in plain form and were encrypted
        // once, when they were cut into the packet.
        EXPECT_EQ(PartnerDecrypts(packets), hello);
        if (c.directed)
            EXPECT_EQ(packets[0].data[4], 1) << "flagged encrypted";
        else
            EXPECT_EQ(ReadI32(packets[0].data, 0), 1);
    }
}

TEST_F(DataCmdSenderTest, OneDataCommandInFlight)
{
    Rig rig(registry);
    rig.Ready();
    // With the first write held, the next two sends of 100 bytes stay in their stream and go out
    // together as one payload of 200.
    rig.transport->hold = true;
    for (uint32_t seed = 10; seed < 13; ++seed)
        rig.SendRaw(Noise(100, seed));
    EXPECT_EQ(rig.transport->TakeData().size(), 1u) << "the next is cut only once the write completed";
    rig.transport->CompleteOldest({});
    const auto gathered = rig.transport->TakeData();
    ASSERT_EQ(gathered.size(), 1u);
    EXPECT_EQ(PayloadOf(gathered[0]).size(), 200u) << "what had gathered goes in one packet";

    rig.SendRaw(Noise(50, 13));
    // The 50 bytes are waiting when the second write fails. They stay in the stream, and the
    // sender counts the write as over, so SendAllData can start a new chain.
    rig.transport->CompleteOldest(boost::asio::error::connection_reset);
    EXPECT_TRUE(rig.transport->TakeData().empty()) << "a failed write ends the chain";
    rig.sender().SendAllData();
    const auto last = rig.transport->TakeData();
    ASSERT_EQ(last.size(), 1u);
    // The held and failed writes used the numbers 1 and 2. The failed one is not given out again,
    // so the chain goes on with 3.
    EXPECT_EQ(ReadI32(last[0].data, 0), 3);
}

TEST_F(DataCmdSenderTest, SendersOnSeveralThreadsShareOneChainInOrder)
{
    Rig rig(registry);
    rig.Ready();
    // Completions now run on the I/O service, so the sending threads and the service compete to
    // continue the chain.
    rig.transport->post = true;
    constexpr uint32_t kPerThread = 200;
    std::vector<std::thread> threads;
    for (uint8_t type = 1; type <= 3; ++type)
        threads.emplace_back([&rig, type] {
            for (uint32_t number = 0; number < kPerThread; ++number) {
                BCommand command = Command(type, Noise(600, number));
                command.SetParamU32(2, number);
                rig.sender().SendBCommand(command);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // The threads have finished, so nothing new can start from them, and a pending count of zero
    // means that the chain has run dry.
    ASSERT_TRUE(rdtest::Eventually([&] { return rig.transport->pending.load() == 0; }));
    EXPECT_EQ(rig.transport->maxInFlight.load(), 1);

    const auto packets = rig.transport->TakeData();
    // Recorded order and packet numbers must agree without gaps. Two chains running at once could
    // number one packet before another and hand it over after it.
    for (size_t i = 0; i < packets.size(); ++i)
        ASSERT_EQ(ReadI32(packets[i].data, 0), int32_t(i + 1));
    const Bytes plain = PartnerDecrypts(packets);
    rdhelper::BCommandStreamReader reader(
        std::make_shared<rdhelper::CStreamData>(rdhelper::CStreamData::ModeInflate, 2));
    ASSERT_TRUE(reader.Append(plain.data(), uint32_t(plain.size())));
    std::map<uint8_t, std::vector<uint32_t>> received;
    while (const auto command = reader.GetNextCommand())
        received[command->GetType()].push_back(command->GetParamU32(2).value);
    std::vector<uint32_t> expected(kPerThread);
    for (uint32_t i = 0; i < kPerThread; ++i)
        expected[i] = i;
    // The threads may interleave in any way, but the commands of one thread must arrive as 0 to
    // 199 in order. A command torn apart by another would also break the deflated stream they
    // share.
    for (uint8_t type = 1; type <= 3; ++type)
        EXPECT_EQ(received[type], expected) << "thread " << int(type);
}

TEST_F(DataCmdSenderTest, BandwidthLimitHoldsBackThePassAfterALargePacket)
{
    // Large packets sent at once, the clock moved on by 1000 ms, then the limit and one more
    // large packet: the window holds `packets` of 30000 bytes, the oldest 1000 ms old.
    const struct {
        int packets;
        uint32_t limit;
        uint64_t wait;
    } cases[] = {
        {10, 100000, 2000},
        // 4.32 MB in the window: the need in milliseconds no longer fits 32 bits before the
        // division.
        {144, 1000000, 3320},
    };
    // With the 12-byte header the packet is exactly 30000 bytes, which fits the 32768 allowed
    // before the streams start.
    const Bytes large = Noise(30000 - 12, 5);
    const Bytes small = Noise(100, 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.packets);
        Rig rig(registry);
        rig.Ready();
        // Sends all but the last large packet while no limit is set, so that none of them is held
        // back.
        for (int i = 1; i < c.packets; ++i)
            rig.SendRaw(large);
        Elapse(1000);
        rig.sender().SetBandwidthLimit(c.limit);
        rig.SendRaw(large);
        // The last large packet leaves at once despite the limit: the delay falls on the pass
        // after it, not on the packet itself.
        EXPECT_EQ(rig.transport->TakeData().size(), size_t(c.packets));

        rig.SendRaw(small);
        // Stopping one millisecond short and then adding it pins the wait to the exact value, so a
        // rounding error in either direction is noticed.
        Elapse(c.wait - 1);
        EXPECT_TRUE(rig.transport->TakeData().empty());
        Elapse(1);
        EXPECT_EQ(rig.transport->TakeData().size(), 1u);
        rig.SendRaw(small);
        EXPECT_EQ(rig.transport->TakeData().size(), 1u) << "small packets are not held back";
    }
}

// A master's route answer limits the sender in packets a second: under 50 a second the packet
// after a 30 000-byte one waits a fiftieth of a second at most, not the 600 s that 50 bytes a
// second would take. A rate beyond 32 bits of bytes is the largest limit, never a wrapped one.
TEST_F(DataCmdSenderTest, APacketRateBoundsPacketsRatherThanBytes)
{
    EXPECT_EQ(LegacyDataCmdSender::BandwidthOfPacketRate(0), 0u) << "no limit";
    EXPECT_EQ(LegacyDataCmdSender::BandwidthOfPacketRate(0xFFFFFFFFu), 0xFFFFFFFFu);
    // At 200000 packets a second the limit is already at its ceiling, so one packet must count for
    // more than 21474 bytes, the ceiling divided by the rate.
    EXPECT_EQ(LegacyDataCmdSender::BandwidthOfPacketRate(200000), 0xFFFFFFFFu);

    Rig rig(registry);
    rig.Ready();
    rig.sender().SetBandwidthLimit(LegacyDataCmdSender::BandwidthOfPacketRate(50));
    rig.SendRaw(Noise(30000 - 12, 5));
    EXPECT_EQ(rig.transport->TakeData().size(), 1u);
    rig.SendRaw(Noise(100, 6));
    // 20 ms for a 30000-byte packet corresponds to 1500000 bytes a second, so a rate of 50 has to
    // yield at least about 30000 bytes per packet.
    Elapse(1000 / 50);
    EXPECT_EQ(rig.transport->TakeData().size(), 1u) << "held back for longer than a fiftieth of a second";
}

TEST_F(DataCmdSenderTest, ThePartnersReceiverTakesWhatWasSent)
{
    Rig ours(registry);
    Rig partner(registry);
    ours.Ready();
    partner.Ready();
    const Bytes greeting = Noise(12, 7);
    ours.SendRaw(greeting);
    BCommand first = Command(21, Bytes(40000, 'a'));
    // A routing parameter, which the sender has to strip before serialising; the comparison at the
    // end would otherwise differ.
    first.SetParamU32(BCommand::ParamStreamSelector, 3);
    BCommand second = Command(22, Noise(300, 8));
    second.SetParamU32(BCommand::ParamSendClass, 136);
    const std::vector<BCommand> sent = {first, second};
    for (BCommand command : sent)
        ours.sender().SendBCommand(command);

    const auto packets = ours.transport->TakeData();
    ASSERT_FALSE(packets.empty());
    Bytes raw, compressed;
    // Sorts the decrypted payloads by send class: 128 is the raw data, and the rest belongs to the
    // deflated command stream.
    partner.session->LegacyDataCmdReceiverMember->GetAccumulator().SetPayloadObserver(
        [&](uint32_t sendClass, const uint8_t* data, uint32_t length) {
            (sendClass == 128 ? raw : compressed).insert((sendClass == 128 ? raw : compressed).end(), data, data + length);
        });
    auto& receiver = *partner.session->CCommandReceiverMember;
    for (const Wire& wire : packets) {
        CCommand command(wire.type, wire.data.data(), uint32_t(wire.data.size()));
        EXPECT_TRUE(receiver.ReceiveCCommand(command));
    }
    // The last number received equals the number of packets, so the receiver accepted the full
    // run.
    ASSERT_EQ(partner.session->PacketTracerInstance->LastPacketReceived(), int32_t(packets.size()));

    // Raw data bypasses the deflater and comes out byte for byte.
    EXPECT_EQ(raw, greeting);
    // The 40000 equal letters shrink so far that both commands together take less room than the
    // first one alone.
    EXPECT_LT(compressed.size(), first.GetSerializedSize()) << "deflated";

    rdhelper::BCommandStreamReader reader(
        std::make_shared<rdhelper::CStreamData>(rdhelper::CStreamData::ModeInflate, 2));
    ASSERT_TRUE(reader.Append(compressed.data(), uint32_t(compressed.size())));
    for (BCommand expected : sent) {
        // The expectation is a copy without routing parameters, since the partner is not meant to
        // see them.
        expected.RemoveRoutingParams();
        const auto parsed = reader.GetNextCommand();
        ASSERT_TRUE(parsed);
        // The reader's own start mark.
        if (parsed->HasParam(BCommand::ParamStreamMarker))
            expected.SetParamBuffer(BCommand::ParamStreamMarker, parsed->GetParam(BCommand::ParamStreamMarker));
        EXPECT_EQ(parsed->Serialize(), expected.Serialize()) << "routing parameters stay at home";
    }
    EXPECT_FALSE(reader.GetNextCommand());
}

// The 8-byte form carries no class: such a partner reads every packet as the deflated stream.
// A command given another class (the plain one, say) goes in that stream too, in order, rather
// than as plain bytes in the middle of the deflated ones.
TEST_F(DataCmdSenderTest, APartnerOfTheShortFormReadsCommandsOfEveryClass)
{
    Rig ours(registry, LegacyDataCmdSender::kLastData3Version);
    Rig partner(registry, LegacyDataCmdSender::kLastData3Version);
    ours.Ready();
    partner.Ready();
    const Bytes greeting = Noise(12, 3);
    ours.SendRaw(greeting);
    BCommand plain = Command(23, Noise(500, 4));
    // Names the raw class explicitly. Taken at its word, this would put a serialised command
    // uncompressed between the deflated ones, where the partner could not tell them apart.
    plain.SetParamU32(BCommand::ParamSendClass, LegacyDataCmdSender::kRawSendClass);
    BCommand prioritised = Command(24, Noise(200, 5));
    prioritised.SetParamU32(BCommand::ParamSendClass, 72);
    const std::vector<BCommand> sent = {plain, Command(25, Noise(300, 6)), prioritised};
    for (BCommand command : sent)
        ours.sender().SendBCommand(command);

    const auto packets = ours.transport->TakeData();
    ASSERT_FALSE(packets.empty());
    Bytes stream;
    partner.session->LegacyDataCmdReceiverMember->GetAccumulator().SetPayloadObserver(
        [&](uint32_t sendClass, const uint8_t* data, uint32_t length) {
            // The class is not transmitted in this form, so the receiver assigns the default one
            // to each packet.
            EXPECT_EQ(sendClass, rdhelper::CCommand::DefaultSendClass);
            stream.insert(stream.end(), data, data + length);
        });
    auto& receiver = *partner.session->CCommandReceiverMember;
    for (const Wire& wire : packets) {
        EXPECT_EQ(wire.type, rdhelper::CMD_DATA3_ENCRYPTED);
        CCommand command(wire.type, wire.data.data(), uint32_t(wire.data.size()));
        EXPECT_TRUE(receiver.ReceiveCCommand(command));
    }
    ASSERT_GT(stream.size(), greeting.size());
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + long(greeting.size())), greeting);

    rdhelper::BCommandStreamReader reader(
        std::make_shared<rdhelper::CStreamData>(rdhelper::CStreamData::ModeInflate, 2));
    // Reading starts behind the greeting: it was sent raw, and its 12 bytes at the head of the
    // stream are not deflated data.
    ASSERT_TRUE(reader.Append(stream.data() + greeting.size(), uint32_t(stream.size() - greeting.size())));
    // The commands come back in the order of sending although their classes are 128, the default
    // and 72, because they went through one stream.
    for (BCommand expected : sent) {
        expected.RemoveRoutingParams();
        const auto parsed = reader.GetNextCommand();
        ASSERT_TRUE(parsed);
        if (parsed->HasParam(BCommand::ParamStreamMarker))
            expected.SetParamBuffer(BCommand::ParamStreamMarker, parsed->GetParam(BCommand::ParamStreamMarker));
        EXPECT_EQ(parsed->Serialize(), expected.Serialize());
    }
    EXPECT_FALSE(reader.GetNextCommand());
}

// A partner that asks again and again for everything it was sent, faster than the transport
// writes, gets one copy of each kept packet waiting at a time: each request costs it 16 bytes.
TEST_F(DataCmdSenderTest, RepeatedResendRequestsQueueOneCopyOfEachPacket)
{
    Rig rig(registry);
    rig.Ready();
    constexpr int kPackets = 20;
    for (int packet = 0; packet < kPackets; ++packet)
        rig.SendRaw(Noise(100, uint32_t(packet)));
    ASSERT_EQ(rig.transport->TakeData().size(), size_t(kPackets));
    ASSERT_EQ(rig.sender().GetSendQueue().Count(), size_t(kPackets)) << "none acknowledged";

    // The request names the widest range of packet numbers. Bytes 8 to 11 read as 0x80000000, the
    // smallest signed 32-bit number, and bytes 12 to 15 as 0x7FFFFFFF, the largest, both
    // little-endian.
    Bytes everything(16, 0);
    for (size_t at : {8, 12})
        for (int i = 0; i < 4; ++i)
            everything[at + i] = at == 8 ? (i == 3 ? 0x80 : 0) : (i == 3 ? 0x7F : 0xFF);
    const CCommand request(rdhelper::CMD_DATA3_RESENDPACKETS, everything.data(), uint32_t(everything.size()));
    auto& receiver = *rig.session->CCommandReceiverMember;
    // Set after the first 20 packets have gone, so only the copies stay unwritten. Fifty requests
    // could ask for 1000 copies, but while one copy of a packet waits, no second is queued.
    rig.transport->hold = true;
    for (int repeat = 0; repeat < 50; ++repeat)
        receiver.ReceiveCCommand(request);
    const auto resent = rig.transport->TakeData();
    ASSERT_EQ(resent.size(), size_t(kPackets));
    for (int packet = 0; packet < kPackets; ++packet)
        EXPECT_EQ(ReadI32(resent[size_t(packet)].data, 0), packet + 1);

    // Once those copies are written, the next request is served in full again.
    rig.transport->CompleteAll();
    // Completing the writes clears the mark on each kept packet, and they are still kept because
    // nothing has been acknowledged.
    receiver.ReceiveCCommand(request);
    EXPECT_EQ(rig.transport->TakeData().size(), size_t(kPackets));
}

// Over TCP a partner acknowledges only with data of its own: one that sends none must not have
// every packet of the session kept. The oldest go once the kept bytes pass the bound; a request
// for one of them finds nothing to send again.
TEST_F(DataCmdSenderTest, APartnerThatAcknowledgesNothingHasTheOldestPacketsForgotten)
{
    constexpr uint64_t kBound = LegacyDataCmdSender::kMaxUnacknowledgedBytes;
    Rig rig(registry);
    rig.Ready();
    // One full payload, so each raw send gives exactly one packet: 32768 - 12 = 32756 bytes over
    // TCP before the streams start.
    const uint32_t chunk = rig.sender().GetMaxPacketSize() - 12;
    // The division gives about the number that fits within the bound, and 20 more make sure that
    // the oldest have to go.
    const int packets = int(kBound / chunk) + 20;
    for (int packet = 0; packet < packets; ++packet)
        rig.SendRaw(Bytes(chunk, uint8_t(packet)));
    ASSERT_EQ(rig.transport->TakeData().size(), size_t(packets));
    auto& queue = rig.sender().GetSendQueue();
    EXPECT_LE(queue.TotalSize(), kBound);
    // The queue drops no more than it must: it stays within one payload of the bound instead of
    // being emptied.
    EXPECT_GT(queue.TotalSize(), kBound - chunk);
    ASSERT_NE(queue.Back(), nullptr);
    EXPECT_EQ(queue.Back()->id, packets);
    EXPECT_GT(queue.Front()->id, 1);

    // ResendPackets returns how many packets it sent again, so a forgotten number gives 0 and no
    // error, while the newest is still there.
    EXPECT_EQ(rig.sender().ResendPackets(1, 1), 0);
    EXPECT_EQ(rig.sender().ResendPackets(packets, packets), 1);
    const auto resent = rig.transport->TakeData();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(ReadI32(resent[0].data, 0), packets);
}

TEST_F(DataCmdSenderTest, StreamedSenderHandsToTheStreamManager)
{
    rdtest::LogCapture log;
    Rig rig(registry);
    rig.Ready();
    BCommand command = Command(3, {1});
    rig.session->StreamedDataCmdSenderMember->SendBCommand(command);
    // It names no stream, which only the stream manager notices.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "OutgoingRDCommand(): error StreamID=0 KnownStream=0 CmdType=3"), 1);
    // The command went to the stream manager, so the legacy sender must not have cut a data packet
    // for it.
    EXPECT_TRUE(rig.transport->TakeData().empty());
}

} // namespace
} // namespace datacmdsendertest
