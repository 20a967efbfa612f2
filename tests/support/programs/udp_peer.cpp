// One side of a routed session through the fake router program whose UDP carrier to the other
// side runs over a UDP path (the impairment relay's program, say), as real traffic crosses it:
//   udp_peer --port-file PATH --record PATH --router-port P --own-id ID --partner-id ID
//            --role active|passive --udp-to PORT [--count N] [--seed S] [--rate BYTES] [--in-flight BYTES]
//            [--log-level L]
// The passive side identifies on a keep-alive link of its own and waits for the partner's
// connection request; the active side asks for the session. Each side's UDP connection sends to
// 127.0.0.1:PORT and takes datagrams from there only; the two learn each other's tags over the
// routed session, then the test creator makes the UDP carriers and the active side asks the
// passive one to switch to them. Once this side is on UDP it sends N seeded messages of up to 32
// KiB (data streams and control commands, see UdpPeerTraffic.h) at up to BYTES a second (no limit
// without --rate), with at most --in-flight bytes unacknowledged (256 KiB unless told), and checks
// every message the partner sends. With --log-level the program's log, of that level, goes into a
// folder "log" beside the record file ("log PATH" names the file). The port file holds the UDP connection's port once the passive
// side listens for the request or the active side starts. Lines in the record file:
//   second t=<s> carrier=<udp|router|none> sent=<messages> rate=<sent bytes in that second>
//          received=<messages> in=<received bytes in that second> lost=<L> repeated=<R> changed=<C>
//          waits=<times the send window was full> outstanding=<carrier's unsent bytes>
//          held=<sends held back by a switch> acknowledged=<messages>
//   carrier <udp|router|none>       the carrier in use changed
//   congestion on|off outstanding=<bytes>   the UDP carrier's congestion state changed
//   heartbeat lost                  the UDP carrier's heartbeat was lost
//   sent all | received all
//   summary sent=<messages> bytes=<B> received=<messages> bytes=<B> lost=<L> repeated=<R> changed=<C>
//           heartbeat_losses=<H> ack_errors=<E> acknowledged=<messages>   once both are done, and at
//           the end; H counts the carrier's "Lost UDP heartbeat!" lines when the log is on
//   unacknowledged <key:count:first-last,...|->   then, the messages still unacknowledged
//   note <fault>                    then, the first few faults the check saw
//   log <path>                      with --log-level
//   failed <why>
// It runs until SIGTERM or SIGINT. Exit status: 0, 2 bad arguments, 3 the session did not come up.
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CLogging.h"
#include "core/LittleEndian.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/CommandHandlerRouting.h"
#include "support/FakeRouterPeer.h"
#include "support/PeerProgram.h"
#include "support/TestUdpCarrierProduction.h"
#include "support/UdpPeerTraffic.h"
#include "transport/CUdpConnection.h"
#include "transport/Carrier.h"
#include "transport/CarrierContainer.h"
#include "transport/CongestionControl.h"
#include "transport/ConnectionTables.h"
#include "transport/Heartbeat.h"
#include "transport/IConnection.h"
#include "transport/IdentifyRecord.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCarrier.h"
#include "transport/UdpStatistics.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rdasiolib::RemoteSession;
using rdhelper::CarrierType;
using rdhelper::CCommand;

constexpr auto kSessionLimit = std::chrono::seconds(60);
// The routed session's own commands between the peers: a hello with the UDP connection's tag,
// and word that the passive side's UDP carrier is there.
constexpr uint32_t kHelloMagic = 0x4F4C4548;
constexpr uint32_t kReadyMagic = 0x59444552;
constexpr uint32_t kRequestSize = 48;
constexpr uint32_t kRequestActionOffset = 44;

struct Options {
    std::string portFile;
    std::string record;
    uint16_t routerPort = 0;
    uint32_t ownId = 0;
    uint32_t partnerId = 0;
    bool active = false;
    uint16_t udpTo = 0;
    uint64_t count = 1000;
    uint64_t seed = 1;
    uint64_t rate = 0;
    uint64_t inFlight = 256 * 1024;
    std::optional<int> logLevel;
};

std::optional<Options> Parse(const std::vector<std::string>& arguments)
{
    Options options;
    bool role = false;
    if (arguments.size() % 2)
        return std::nullopt;
    try {
        for (std::size_t i = 0; i < arguments.size(); i += 2) {
            const std::string& name = arguments[i];
            const std::string& value = arguments[i + 1];
            if (name == "--port-file") {
                options.portFile = value;
            } else if (name == "--record") {
                options.record = value;
            } else if (name == "--router-port") {
                options.routerPort = uint16_t(std::stoul(value));
            } else if (name == "--own-id") {
                options.ownId = uint32_t(std::stoul(value));
            } else if (name == "--partner-id") {
                options.partnerId = uint32_t(std::stoul(value));
            } else if (name == "--role") {
                if (value != "active" && value != "passive")
                    return std::nullopt;
                options.active = value == "active";
                role = true;
            } else if (name == "--udp-to") {
                options.udpTo = uint16_t(std::stoul(value));
            } else if (name == "--count") {
                options.count = std::stoull(value);
            } else if (name == "--seed") {
                options.seed = std::stoull(value);
            } else if (name == "--rate") {
                options.rate = std::stoull(value);
            } else if (name == "--in-flight") {
                options.inFlight = std::stoull(value);
            } else if (name == "--log-level") {
                options.logLevel = std::stoi(value);
            } else {
                return std::nullopt;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!role)
        return std::nullopt;
    return options;
}

// The record file; one line each, flushed at once so that a test reads it while the peer runs.
class Record {
public:
    explicit Record(const std::string& path) : m_Out(path, std::ios::app) {}
    void Write(const std::string& line)
    {
        std::lock_guard held(m_Lock);
        m_Out << line << std::endl;
    }

private:
    std::mutex m_Lock;
    std::ofstream m_Out;
};

// What the partner's commands tell this side, read on the session's strand. Shared with the
// session's handler, which may still see a command while the session winds down.
struct Received {
    std::atomic<bool> identified{false};
    std::atomic<bool> hello{false};
    std::atomic<uint16_t> partnerTag{0};
    std::atomic<bool> ready{false};
    // Copied out of the check under the lock, for the reporter.
    std::mutex lock;
    rdtest::UdpPeerCheck check;
};

// The routing session's handler, its switch, flush and producer commands handled as a routed
// session's are; the pieces go to the check instead of a session's receiver.
class PeerHandler : public rdnetwork::CommandHandlerRouting {
public:
    PeerHandler(RemoteSession& session, std::shared_ptr<Received> received)
        : CommandHandlerRouting(session), m_Received(std::move(received))
    {
    }

    void ProcessRoutedData(const CCommand& command, CarrierType carrier) override
    {
        if (command.GetType() == rdhelper::CMD_DATA && command.GetLength() >= 4) {
            const uint32_t magic = rdhelper::ReadLittleEndian<uint32_t>(command.GetData());
            if (magic == kHelloMagic && command.GetLength() >= 6) {
                m_Received->partnerTag = rdhelper::ReadLittleEndian<uint16_t>(command.GetData() + 4);
                m_Received->hello = true;
            } else if (magic == kReadyMagic) {
                m_Received->ready = true;
            }
            return;
        }
        CommandHandlerRouting::ProcessRoutedData(command, carrier);
    }
    void CmdDataStream(const CCommand& command) override { Check(command); }
    void CmdMeetingControl(const CCommand& command, CarrierType, const Ack&) override { Check(command); }
    void ClientIdentified(const rdasiolib::IdentifyRecord&) override { m_Received->identified = true; }

private:
    void Check(const CCommand& command)
    {
        std::lock_guard held(m_Received->lock);
        m_Received->check.Take(command);
    }

    const std::shared_ptr<Received> m_Received;
};

CCommand Marked(uint32_t magic, std::optional<uint16_t> tag = std::nullopt)
{
    uint8_t bytes[6] = {};
    rdhelper::WriteLittleEndian<uint32_t>(bytes, magic);
    if (tag)
        rdhelper::WriteLittleEndian<uint16_t>(bytes + 4, *tag);
    return CCommand(rdhelper::CMD_DATA, bytes, tag ? 6 : 4);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = kSessionLimit)
{
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

const char* CarrierName(int type)
{
    switch (CarrierType(type)) {
    case CarrierType::Router: return "router";
    case CarrierType::UdpToPartner: return "udp";
    default: return "none";
    }
}

// Sends the messages at the rate and within the bytes in flight it is given, counting what the
// session acknowledged. The acknowledgement handlers hold it: the session may call them after the
// peer has stopped it.
class Sender : public std::enable_shared_from_this<Sender> {
public:
    Sender(std::shared_ptr<RemoteSession> session, const Options& options)
        : m_Session(std::move(session)), m_Options(options), m_Traffic(options.seed)
    {
    }
    ~Sender() { Stop(); }
    void Stop()
    {
        m_Stop = true;
        m_Changed.notify_all();
        if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id())
            m_Thread.join();
    }
    void Start() { m_Thread = std::thread([this] { Run(); }); }
    // The messages still unacknowledged, per key: how many, the first and the last, as
    // key:count:first-last.
    std::string Unacknowledged()
    {
        std::lock_guard held(m_Lock);
        std::map<uint32_t, std::vector<uint32_t>> byKey;
        for (const auto& [key, number] : m_Unacknowledged)
            byKey[key].push_back(number);
        std::string text;
        for (const auto& [key, numbers] : byKey)
            text += (text.empty() ? "" : ",") + std::to_string(key) + ":" + std::to_string(numbers.size()) + ":" +
                    std::to_string(numbers.front()) + "-" + std::to_string(numbers.back());
        return text.empty() ? "-" : text;
    }

    std::atomic<uint64_t> sent{0};
    std::atomic<uint64_t> sentBytes{0};
    std::atomic<uint64_t> acknowledged{0};
    std::atomic<uint64_t> ackErrors{0};

private:
    void Run()
    {
        const auto start = Clock::now();
        for (uint64_t i = 0; i < m_Options.count && !m_Stop; ++i) {
            const rdtest::UdpPeerTraffic::Message message = m_Traffic.Next();
            const uint64_t size = message.bytes.size();
            {
                std::unique_lock held(m_Lock);
                m_Changed.wait(held, [&] { return m_Stop || m_InFlight == 0 || m_InFlight + size <= m_Options.inFlight; });
                if (m_Stop)
                    return;
                m_InFlight += size;
            }
            if (m_Options.rate) {
                const auto due = start + std::chrono::microseconds(sentBytes * 1000000 / m_Options.rate);
                std::this_thread::sleep_until(due);
            }
            std::vector<CCommand> commands = m_Traffic.Cut(message);
            const std::pair<uint32_t, uint32_t> id{message.key, message.number};
            {
                std::lock_guard held(m_Lock);
                m_Unacknowledged.insert(id);
            }
            m_Session->PostCmds(std::move(commands), {},
                                [self = shared_from_this(), size, id](const boost::system::error_code& error) {
                                    if (error)
                                        ++self->ackErrors;
                                    ++self->acknowledged;
                                    std::lock_guard held(self->m_Lock);
                                    self->m_InFlight -= size;
                                    self->m_Unacknowledged.erase(id);
                                    self->m_Changed.notify_all();
                                },
                                RemoteSession::kActiveCarrierSelector);
            sentBytes += size;
            ++sent;
        }
    }

    const std::shared_ptr<RemoteSession> m_Session;
    const Options m_Options;
    rdtest::UdpPeerTraffic m_Traffic;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    uint64_t m_InFlight = 0;
    std::set<std::pair<uint32_t, uint32_t>> m_Unacknowledged;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

class Peer {
public:
    Peer(const Options& options, Record& record) : m_Options(options), m_Record(record) {}

    // False (with a line) when the session or its UDP carrier did not come up.
    bool Start()
    {
        m_Udp = rdasiolib::CUdpConnection::CreatePlc();
        std::optional<rdtest::FakeRouterPeer> keepAlive;
        std::optional<CCommand> request;
        if (!m_Options.active) {
            keepAlive.emplace(m_Options.routerPort, m_Options.ownId);
            WritePort();
            request = keepAlive->Next(rdhelper::CMD_REQUESTCONNECT);
            if (!request || request->GetLength() != kRequestSize)
                return Fail("no connection request");
        } else {
            WritePort();
        }
        if (!Connect())
            return Fail("no routed session");
        CCommand opening = request ? CCommand(rdhelper::CMD_CONNECTTOWAITINGTHREAD, request->GetData(), kRequestSize)
                                   : RequestConnect();
        Send(Identify());
        Send(opening);
        if (!WaitUntil([&] { return m_Received->identified.load(); }))
            return Fail("the partner did not identify");
        Send(Marked(kHelloMagic, m_Udp->GetLocalTag()));
        if (!WaitUntil([&] { return m_Received->hello.load(); }))
            return Fail("no hello from the partner");
        m_Udp->SetPartnerTag(m_Received->partnerTag);
        // The passive side's carrier waits for the switch the active side asks for once it is there.
        if (m_Options.active && !WaitUntil([&] { return m_Received->ready.load(); }))
            return Fail("the partner's UDP carrier did not come");
        m_Session->RequestCarrier(CarrierType::UdpToPartner, m_Options.active);
        if (!WaitUntil([&] { return m_Session->GetCarrierByIndex(uint32_t(CarrierType::UdpToPartner)) != nullptr; }))
            return Fail("no UDP carrier");
        m_Carrier = std::dynamic_pointer_cast<rdasiolib::UdpCarrier>(
            m_Session->GetCarrierByIndex(uint32_t(CarrierType::UdpToPartner)));
        if (!m_Carrier)
            return Fail("the UDP slot holds another carrier");
        WatchCongestion();
        m_Udp->StartReading();
        if (!m_Options.active)
            Send(Marked(kReadyMagic));
        if (!WaitUntil([&] { return m_Session->GetActiveCarrierType() == int(CarrierType::UdpToPartner); }))
            return Fail("the session did not switch to UDP");
        m_Sender = std::make_shared<Sender>(m_Session, m_Options);
        m_Sender->Start();
        m_Reporter = std::thread([this] { Report(); });
        return true;
    }

    void Stop()
    {
        m_Stop = true;
        if (m_Reporter.joinable())
            m_Reporter.join();
        if (m_Session)
            WriteSummary();
        if (m_Sender)
            m_Sender->Stop();
        if (m_Session) {
            // Ended before the connections close and before the peer goes: the session's work
            // still queued must not reach what the peer owns.
            m_Session->EndAllCarriers(true);
            if (!WaitUntil([&] { return m_Session->IsEnded() || m_Session->GetCarrierContainer().GetCarriers().empty(); }))
                m_Record.Write("failed the session did not end");
            if (m_Carrier)
                RunOnSessionStrand([carrier = m_Carrier] { carrier->GetCongestionControl().SetNoticeHandler({}); });
        }
        if (m_Udp)
            m_Udp->Close(false);
        if (m_RouterConnection)
            m_RouterConnection->Close(false);
    }

private:
    void WritePort()
    {
        boost::system::error_code error;
        rdtest::WritePortFile(m_Options.portFile, m_Udp->GetUdpSocket().GetLocalEndpoint(error).port());
    }

    bool Fail(const std::string& why)
    {
        m_Record.Write("failed " + why);
        return false;
    }

    bool Connect()
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [received = m_Received](RemoteSession& made) {
            return std::make_unique<PeerHandler>(made, received);
        };
        const std::shared_ptr<rdasiolib::CUdpConnection> udp = m_Udp;
        rdtest::TestUdpConnectionCreator::Script script;
        script.flag = m_Options.active;
        script.partnerEndpoint = rdasiolib::EmergingUdpConnection::PartnerEndpoint{0x7F000001, m_Options.udpTo};
        factories.carrierProducerContainer = [udp, script](RemoteSession& made) {
            return std::make_shared<rdtest::TestUdpProducerContainer>(
                made,
                [udp, script](CarrierType) {
                    return std::make_shared<rdtest::TestUdpConnectionCreator>(rdasiolib::MakeUdpConnectionSetup(udp),
                                                                              script);
                },
                rdasiolib::Carrier::EstimatorFactory());
        };
        m_RouterConnection = rdasiolib::IConnection::CreateConnection(rdasiolib::ConnectionTables::Tcp,
                                                                      RemoteSession::SessionType_RoutingSession, factories);
        if (!m_RouterConnection)
            return false;
        m_Session = m_RouterConnection->GetRemoteSession();
        std::promise<bool> connected;
        m_RouterConnection->Connect("127.0.0.1", m_Options.routerPort, std::nullopt,
                                    [&connected](rdasiolib::ConnectResult result) {
                                        connected.set_value(result == rdasiolib::ConnectResult_Connected);
                                    },
                                    rdasiolib::IConnection::ConnectTimeoutSeconds);
        if (!connected.get_future().get())
            return false;
        if (const std::shared_ptr<rdasiolib::Carrier> router = m_Session->GetCarrierByIndex(RemoteSession::kRouterSlot))
            router->StartReading();
        return true;
    }

    CCommand Identify() const
    {
        rdasiolib::IdentifyRecord record;
        rdasiolib::IdentifyRecord::Fill(record);
        record.clientId = m_Options.ownId;
        // The fake router relays every command as a version 1 frame: numbering and
        // acknowledgements of the second version would not cross it.
        record.flags &= ~(RemoteSession::kPartnerFlagCommandsV2 | RemoteSession::kPartnerFlagStrictNumbering);
        const auto bytes = record.ToBytes();
        return CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), uint32_t(bytes.size()));
    }

    CCommand RequestConnect() const
    {
        uint8_t bytes[kRequestSize] = {};
        rdhelper::WriteLittleEndian<uint32_t>(bytes, m_Options.ownId);
        rdhelper::WriteLittleEndian<uint32_t>(bytes + 4, m_Options.partnerId);
        rdhelper::WriteLittleEndian<uint32_t>(bytes + kRequestActionOffset, 1);
        return CCommand(rdhelper::CMD_REQUESTCONNECT, bytes, kRequestSize);
    }

    void Send(const CCommand& command)
    {
        m_Session->PostCmd(command, {}, {}, RemoteSession::kRouterSlot);
    }

    void WatchCongestion()
    {
        const std::shared_ptr<rdasiolib::UdpCarrier> carrier = m_Carrier;
        Record& record = m_Record;
        m_Session->GetStrand().Post([carrier, &record] {
            rdasiolib::CongestionControl& congestion = carrier->GetCongestionControl();
            congestion.SetNoticeHandler([&congestion, &record](bool congested) {
                record.Write(std::string("congestion ") + (congested ? "on" : "off") +
                             " outstanding=" + std::to_string(congestion.GetOutstandingBytes()));
            });
        });
    }

    rdtest::UdpPeerCheck::Counts Counts()
    {
        std::lock_guard held(m_Received->lock);
        return m_Received->check.GetCounts();
    }

    void Report()
    {
        int carrier = -1;
        bool heartbeatLost = false;
        bool sentAll = false;
        bool receivedAll = false;
        bool summarised = false;
        uint64_t lastSent = 0;
        uint64_t lastReceived = 0;
        auto next = Clock::now();
        const auto start = next;
        while (!m_Stop) {
            const int now = m_Session->GetActiveCarrierType();
            if (now != carrier)
                m_Record.Write(std::string("carrier ") + CarrierName(carrier = now));
            if (!heartbeatLost && m_Carrier->GetHeartbeat()->IsLost()) {
                heartbeatLost = true;
                ++m_HeartbeatLosses;
                m_Record.Write("heartbeat lost");
            }
            const rdtest::UdpPeerCheck::Counts counts = Counts();
            if (!sentAll && m_Sender->acknowledged == m_Options.count)
                m_Record.Write((sentAll = true, "sent all"));
            if (!receivedAll && counts.received + counts.lost + counts.changed >= m_Options.count)
                m_Record.Write((receivedAll = true, "received all"));
            if (sentAll && receivedAll && !summarised) {
                summarised = true;
                WriteSummary();
            }
            if (Clock::now() >= next) {
                next += std::chrono::seconds(1);
                const uint64_t sentBytes = m_Sender->sentBytes;
                m_Record.Write(
                    "second t=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()) +
                    " carrier=" + CarrierName(now) + " sent=" + std::to_string(m_Sender->sent) +
                    " rate=" + std::to_string(sentBytes - lastSent) + " received=" + std::to_string(counts.received) +
                    " in=" + std::to_string(counts.bytes - lastReceived) + " lost=" + std::to_string(counts.lost) +
                    " repeated=" + std::to_string(counts.repeated) + " changed=" + std::to_string(counts.changed) +
                    " waits=" + std::to_string(m_Udp->GetStatisticTotal(rdasiolib::UdpStatistics::kSendCacheFull)) +
                    " outstanding=" + std::to_string(Outstanding()) + " held=" + std::to_string(Held()) +
                    " acknowledged=" + std::to_string(m_Sender->acknowledged));
                lastSent = sentBytes;
                lastReceived = counts.bytes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void RunOnSessionStrand(const std::function<void()>& work)
    {
        std::promise<void> done;
        m_Session->GetStrand().Post([&] {
            work();
            done.set_value();
        });
        done.get_future().get();
    }

    uint64_t Outstanding()
    {
        std::promise<uint64_t> bytes;
        m_Session->GetStrand().Post([&] { bytes.set_value(m_Carrier->GetCongestionControl().GetOutstandingBytes()); });
        return bytes.get_future().get();
    }

    // As the carrier logged them, when the log is on; else as the reporter saw the heartbeat.
    int HeartbeatLosses() const
    {
        if (!m_Options.logLevel)
            return m_HeartbeatLosses;
        std::ifstream log(rdhelper::WStringToUtf8(rdhelper::CLogging::Instance().GetLogFilePath()));
        int losses = 0;
        for (std::string line; std::getline(log, line);)
            losses += line.find("Lost UDP heartbeat!") != std::string::npos;
        return losses;
    }

    // Sends the session holds back while its carriers switch.
    std::size_t Held()
    {
        std::promise<std::size_t> count;
        m_Session->GetStrand().Post([&] { count.set_value(m_Session->GetPendingSendCount()); });
        return count.get_future().get();
    }

    void WriteSummary()
    {
        const rdtest::UdpPeerCheck::Counts counts = Counts();
        m_Record.Write("summary sent=" + std::to_string(m_Sender ? m_Sender->sent.load() : 0) +
                       " bytes=" + std::to_string(m_Sender ? m_Sender->sentBytes.load() : 0) +
                       " received=" + std::to_string(counts.received) + " bytes=" + std::to_string(counts.bytes) +
                       " lost=" + std::to_string(counts.lost) + " repeated=" + std::to_string(counts.repeated) +
                       " changed=" + std::to_string(counts.changed) +
                       " heartbeat_losses=" + std::to_string(HeartbeatLosses()) +
                       " ack_errors=" + std::to_string(m_Sender ? m_Sender->ackErrors.load() : 0) +
                       " acknowledged=" + std::to_string(m_Sender ? m_Sender->acknowledged.load() : 0));
        if (m_Sender)
            m_Record.Write("unacknowledged " + m_Sender->Unacknowledged());
        std::lock_guard held(m_Received->lock);
        for (const std::string& note : m_Received->check.GetNotes())
            m_Record.Write("note " + note);
    }

    const Options m_Options;
    Record& m_Record;
    const std::shared_ptr<Received> m_Received = std::make_shared<Received>();
    std::shared_ptr<rdasiolib::CUdpConnection> m_Udp;
    std::shared_ptr<rdasiolib::IConnection> m_RouterConnection;
    std::shared_ptr<RemoteSession> m_Session;
    std::shared_ptr<rdasiolib::UdpCarrier> m_Carrier;
    std::shared_ptr<Sender> m_Sender;
    std::thread m_Reporter;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_HeartbeatLosses{0};
};

} // namespace

int main(int argc, char** argv)
{
    const rdtest::StopSignals stopSignals;
    const std::optional<Options> options = Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options || options->portFile.empty() || options->record.empty() || !options->routerPort || !options->ownId ||
        !options->partnerId || !options->udpTo) {
        std::fputs("usage: udp_peer --port-file PATH --record PATH --router-port P --own-id ID --partner-id ID"
                   " --role active|passive --udp-to PORT [--count N] [--seed S] [--rate BYTES] [--in-flight BYTES]"
                   " [--log-level L]\n",
                   stderr);
        return 2;
    }
    int status = 0;
    try {
        Record record(options->record);
        if (options->logLevel) {
            // Each peer logs into a folder of its own, beside its record.
            const std::string folder = (std::filesystem::path(options->record).parent_path() / "log").string();
            for (const char* name : {"RONDELMARK_ROOT", "RONDELMARK_SYSTEM_ROOT", "XDG_STATE_HOME", "TMPDIR"})
                setenv(name, folder.c_str(), 1);
            rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
            logging.SetLogLevel(*options->logLevel);
            logging.SetState(true);
            record.Write("log " + rdhelper::WStringToUtf8(logging.GetLogFilePath()));
        }
        Peer peer(*options, record);
        if (peer.Start())
            stopSignals.Wait();
        else
            status = 3;
        peer.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "udp_peer: %s\n", e.what());
        status = 1;
    }
    rdhelper::CIOService::DestroyOnce();
    return status;
}
