/*
 * Accepts client links over TCP, and over HTTP once a tunnel is served, cuts what they send into
 * commands and answers, relays or routes these for tests. One thread polls the TCP sockets and
 * tunnel carriers deliver from the I/O service; both paths end in ParseCommands, which decides
 * under m_Lock and sends after releasing it. A link is known by its index in m_Links, the key of
 * most other tables, and keeps its slot after it ended. A session link waits until a second one
 * matches its request and is then spliced with it; after that its commands go to the partner,
 * except those the router interprets, such as meeting commands. Methods that fill a Sends list are
 * called with m_Lock held and leave the sending to their caller.
 */
#include "support/FakeRouter.h"

#include "core/BandwidthProbeRecord.h"
#include "core/BandwidthTestResult.h"
#include "core/ByteArrayTuple.h"
#include "core/CParticipant.h"
#include "core/LittleEndian.h"
#include "core/RouterCmd.h"
#include "core/ToCCommands.h"
#include "ipc/CIOService.h"
#include "support/FakeHttpCarrier.h"
#include "support/FakeRouterUdp.h"
#include "support/HttpRequestRun.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/AsioLibError.h"
#include "transport/CHttpConnection.h"
#include "transport/ICmdBuffer.h"
#include "transport/IdentifyRecord.h"
#include "transport/RemoteSession.h"
#include "transport/ReconnectToSessionRecord.h"
#include "transport/RemoteSessionManager.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace rdtest {

namespace {

// PingIn requires this class and type of a buddy command; parameter 1 then tells a ping from the
// pong that PongFor makes of it.
constexpr uint8_t kClassAccount = 3;
constexpr uint8_t kTypePingRouter = 35;
constexpr uint8_t kParamType = 1;
constexpr uint8_t kParamClientId = 3;
constexpr uint8_t kParamHops = 4;
constexpr uint32_t kPing = 1;
constexpr uint32_t kPong = 2;

// The meeting commands (class 6) the meeting router takes, and their parameters.
constexpr uint8_t kMeetingClass = 6;
constexpr uint8_t kMeetingRegistration = 1;
constexpr uint8_t kMeetingRemoval = 2;
constexpr uint8_t kMeetingSubscription = 3;
constexpr uint8_t kMeetingJoin = 4;
constexpr uint8_t kMeetingResetCachedStream = 14;
constexpr uint8_t kParamSource = 1;
constexpr uint8_t kParamTarget = 2;
constexpr uint8_t kParamStreamId = 3;
constexpr uint8_t kParamError = 4;
constexpr uint8_t kParamSubscribed = 100;
constexpr uint8_t kParamAutoSubscribe = 102;
constexpr uint8_t kParamCached = 106;
// The answer to a stream registration repeats here the number that the registration carried in
// parameter 255, so that the sender can tell which of its requests was answered.
constexpr uint8_t kParamAnswered = 250;
// The error of a refused stream registration.
constexpr uint32_t kStreamRefused = 1;
constexpr uint8_t kParamRequest = 255;
// What an announcement carries of its registration: the properties.
constexpr uint8_t kAnnouncedProperties[] = {100, 101, 102, 103, 104, 105, 106, 107, 240};
// The hand-over of a meeting its host routed: type 7 and its step (parameter 100); what the host
// sends of its configuration carries parameter 5.
constexpr uint8_t kMeetingCommit = 7;
constexpr uint8_t kParamStep = 100;
constexpr uint8_t kParamConfiguration = 5;
// The hand-over runs through the steps in this order: the router asks with 1, the host opens its
// configuration with 2 and closes it with 3, and the router confirms with 4 that it routes now.
constexpr uint32_t kStepHandOver = 1;
constexpr uint32_t kStepBegin = 2;
constexpr uint32_t kStepEnd = 3;
constexpr uint32_t kStepRouted = 4;
constexpr uint8_t kParamOptionValue = 101;
// A target with all 64 bits set addresses everybody, so RouteMeetingCommand treats it like a
// command without a target.
constexpr uint64_t kEveryParticipant = ~uint64_t(0);
// The authentication result (class 8, type 2): admitted (3), whether no pseudo router ran on the
// organizer's side, and the meeting versions of the router's side.
constexpr uint8_t kAuthenticationClass = 8;
constexpr uint8_t kAuthenticationResult = 2;
constexpr uint8_t kParamResult = 100;
constexpr uint32_t kResultAdmitted = 3;
constexpr uint8_t kParamNoPseudoRouter = 107;
constexpr uint8_t kParamVersions = 111;
constexpr uint32_t kMeetingVersions = 25;
// The routing network's congestion signal.
constexpr uint8_t kCongestionType = 1;
constexpr uint8_t kParamCongestion = 100;

std::string ParticipantText(const rdhelper::ParticipantIdentifier& participant)
{
    return std::to_string(participant.GetHigh()) + ":" + std::to_string(participant.GetLow());
}

// Element coder for AddParamVector: four little-endian bytes for a value, which DecodeU32 reads
// back.
rdhelper::ByteArrayTuple EncodeU32(uint32_t value)
{
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

// An element that is not exactly four bytes long counts as 0 instead of being read past its end.
uint32_t DecodeU32(const rdhelper::ByteArrayTuple& bytes)
{
    return bytes.length == 4 ? rdhelper::ReadLittleEndian<uint32_t>(bytes.data.get()) : 0;
}

// A cached stream registered without auto-subscription (a shared file's) goes only to those who
// ask for it; every other stream reaches every participant, as the tests of chats and pictures
// take for granted.
bool WaitsForSubscribers(const rdhelper::BCommand& announcement)
{
    return announcement.GetParamBool(kParamCached).value && !announcement.GetParamBool(kParamAutoSubscribe).value;
}

} // namespace

// The router's side of the tunnel: accepts on the router's address and makes every accepted socket
// an incoming tunnel connection; the process's incoming-session hook makes each new tunnel session a
// router link. The router outlives it; what its carriers report after it went is dropped.
class FakeRouter::Tunnel {
public:
    // A port of 0 is one the system picks; a fixed one is taken with SO_REUSEADDR, as the TCP
    // listener's is.
    Tunnel(FakeRouter& router, const std::string& host, uint16_t port) : m_Hooks(std::make_shared<Hooks>())
    {
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address_v4(host), port);
        m_Acceptor.open(endpoint.protocol());
        if (port != 0)
            m_Acceptor.set_option(boost::asio::socket_base::reuse_address(true));
        m_Acceptor.bind(endpoint);
        m_Acceptor.listen();
        // Set before Accept arms the acceptor: MakeSession gives a connection no session while
        // this pointer is null.
        m_Hooks->router = &router;
        // The creator belongs to the process, not to this tunnel, and captures this, so the
        // destructor has to take it out again. A second tunnel in the same process would replace
        // it.
        rdasiolib::RemoteSession::SetCreator(
            [this](const std::shared_ptr<rdasiolib::IConnection>& connection, rdasiolib::RemoteSession::Direction,
                   rdasiolib::RemoteSession::RemoteSessionType, const rdasiolib::RemoteSessionHandlerFactories&) {
                return MakeSession(connection);
            });
        Accept();
    }

    // Connections first, then the sessions: a carrier whose last connection closed arms its
    // container's timer on the session's strand, so the containers are cleared there.
    ~Tunnel()
    {
        // Closed on the acceptor's own executor because Accept arms it from there. The pending
        // accept then completes with an error, and its handler returns without arming another.
        boost::asio::post(m_Acceptor.get_executor(), [this] { m_Acceptor.close(); });
        SettleIOService();
        std::vector<std::shared_ptr<rdasiolib::CHttpConnection>> connections;
        std::vector<std::shared_ptr<FakeHttpSession>> sessions;
        {
            // The list is moved out so that the closing below, which waits for strands, runs
            // without the lock that the accept handler and MakeSession take as well.
            std::lock_guard held(m_Lock);
            connections.swap(m_Connections);
        }
        for (const auto& connection : connections) {
            connection->Close(false);
            DrainStrand(*connection);
        }
        // Taken out after the connections are closed and before the sessions are collected, so
        // that no session is added behind the list taken next and no hook is left with a pointer
        // to a tunnel that is gone.
        rdasiolib::RemoteSession::SetCreator(nullptr);
        {
            std::lock_guard held(m_Lock);
            sessions.swap(m_Sessions);
        }
        for (const auto& session : sessions) {
            rdasiolib::RemoteSessionManager::RemoveRemoteSession(session);
            SettleStrand(session->GetStrand());
            RunOnStrand(session->GetStrand(), [&session] { session->m_Carrier->GetConnectionContainer().Clear(); });
        }
        // Cut last and under the hooks' lock: a delivery in progress finishes first, and a later
        // one finds null and is dropped. Carriers and link ends keep the Hooks object itself alive
        // through their shared pointers.
        std::lock_guard held(m_Hooks->lock);
        m_Hooks->router = nullptr;
    }
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // Asked of the socket, so that a tunnel opened with port 0 reports the port the system picked.
    uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }

private:
    // The way back to the router, cut when the tunnel goes. An answer may end its own link,
    // which reports back through here on the same thread.
    struct Hooks {
        // Recursive for this path on one thread: Deliver, ParseCommands, Link::Break, LinkEnd::End
        // and back into Ended, which locks a second time.
        std::recursive_mutex lock;
        FakeRouter* router = nullptr;

        // The lock is held for the whole delivery, so the deliveries of a tunnel's links run one
        // at a time and the destructor cannot cut the router off in the middle of one.
        void Deliver(std::size_t index, const uint8_t* bytes, std::size_t count)
        {
            std::lock_guard held(lock);
            if (router)
                router->Deliver(index, bytes, count);
        }
        void Ended(std::size_t index)
        {
            std::lock_guard held(lock);
            if (router)
                router->MarkEnded(index);
        }
    };

    // Hands what the client POSTs to the router and tells it when the carrier ends.
    class Carrier : public FakeHttpCarrier {
    public:
        Carrier(const std::shared_ptr<rdasiolib::RemoteSession>& session, std::shared_ptr<Hooks> hooks)
            : FakeHttpCarrier(session, 1), m_Hooks(std::move(hooks))
        {
        }
        void ReceiveData(const std::shared_ptr<rdasiolib::ICmdBuffer>& bytes) override
        {
            m_Hooks->Deliver(m_Index, bytes->Data(), bytes->Size());
        }
        // The base ends the carrier first, then the router hears of it. A link that the router
        // itself ended may be reported here again after LinkEnd::End has done so; marking it a
        // second time leaves m_Ended as it is.
        void EndCarrier(bool endFlag, std::shared_ptr<rdasiolib::IConnection> connection) override
        {
            FakeHttpCarrier::EndCarrier(endFlag, std::move(connection));
            m_Hooks->Ended(m_Index);
        }
        // Set before the carrier gets its first connection.
        std::size_t m_Index = 0;

    private:
        const std::shared_ptr<Hooks> m_Hooks;
    };

    // Queues the router's frames for the client's GETs. Ending drops the session from the
    // register, so that the client's next request finds no session, and closes its connections.
    class LinkEnd : public Link::TunnelEnd {
    public:
        LinkEnd(const std::shared_ptr<FakeHttpSession>& session, std::shared_ptr<Hooks> hooks)
            : m_Session(session), m_Hooks(std::move(hooks))
        {
        }
        // A frame for a session that no longer exists is dropped without any report to the writer.
        void Queue(const std::vector<uint8_t>& frame) override
        {
            if (const std::shared_ptr<FakeHttpSession> session = m_Session.lock())
                session->m_Carrier->AppendToGETSendBuffer(frame.data(), frame.size(), {});
        }
        // Does nothing once the session is gone. The end is reported here as well as by the
        // carrier, so that the link counts as ended even if closing its connections did not end
        // the carrier.
        void End() override
        {
            const std::shared_ptr<FakeHttpSession> session = m_Session.lock();
            if (!session)
                return;
            rdasiolib::RemoteSessionManager::RemoveRemoteSession(session);
            for (const auto& connection : session->m_Carrier->GetConnectionContainer().GetConnections())
                connection->Close(false);
            m_Hooks->Ended(m_Index);
        }
        std::size_t m_Index = 0;

    private:
        // Weak because the router keeps its Link, and with it this end, until the router is
        // destroyed; a strong pointer would keep the sessions alive just as long.
        const std::weak_ptr<FakeHttpSession> m_Session;
        const std::shared_ptr<Hooks> m_Hooks;
    };

    // Builds a tunnel link from its two directions: the carrier takes what the client posts, the
    // LinkEnd queues what the router sends, and both carry the index AddLink returned. The
    // connection is added last, since its data may arrive at once and the router finds the link by
    // that index. Returns null when the router has been cut off already.
    std::shared_ptr<rdasiolib::RemoteSession> MakeSession(const std::shared_ptr<rdasiolib::IConnection>& connection)
    {
        auto session = std::make_shared<FakeHttpSession>(rdasiolib::RemoteSession::SessionType_Unknown);
        auto carrier = std::make_shared<Carrier>(session, m_Hooks);
        session->m_Carrier = carrier;
        auto end = std::make_shared<LinkEnd>(session, m_Hooks);
        {
            std::lock_guard held(m_Hooks->lock);
            if (!m_Hooks->router)
                return nullptr;
            carrier->m_Index = end->m_Index = m_Hooks->router->AddLink(std::make_shared<Link>(end));
        }
        rdasiolib::RemoteSessionManager::AddRemoteSession(session);
        {
            std::lock_guard held(m_Lock);
            m_Sessions.push_back(session);
        }
        carrier->AddConnection(connection, session->GetSizeByType());
        return session;
    }

    // Keeps one accept pending: the handler stores the connection and calls Accept again. The
    // captured shared pointer keeps the connection alive while the accept is pending, and an
    // error, such as that of a closed acceptor, ends the chain.
    void Accept()
    {
        auto connection = std::make_shared<rdasiolib::CHttpConnection>(rdasiolib::RemoteSessionHandlerFactories{});
        m_Acceptor.async_accept(connection->GetSocket().socket, [this, connection](const boost::system::error_code& error) {
            if (error)
                return;
            connection->HandleAccept();
            {
                std::lock_guard held(m_Lock);
                m_Connections.push_back(connection);
            }
            Accept();
        });
    }

    const std::shared_ptr<Hooks> m_Hooks;
    boost::asio::ip::tcp::acceptor m_Acceptor{*rdhelper::CIOService::GetIOService()};
    std::mutex m_Lock;
    // This list and the sessions below grow until the destructor takes them, which needs them to
    // close and clear whatever was accepted, even if it ended long before.
    std::vector<std::shared_ptr<rdasiolib::CHttpConnection>> m_Connections;
    std::vector<std::shared_ptr<FakeHttpSession>> m_Sessions;
};

// The descriptor is closed with the link, while Break and Serve merely shut it down. Its number
// therefore cannot come back as another link's socket while m_Links still holds this one.
FakeRouter::Link::~Link()
{
    if (m_fd >= 0)
        close(m_fd);
}

void FakeRouter::Link::Send(const rdhelper::CCommand& command)
{
    std::vector<uint8_t> frame;
    command.WriteV1ToBuffer(frame);
    Write(frame);
}

// An acknowledgement is a bare V2 header without payload: it carries the acknowledged number and
// the flag that declares this number valid.
void FakeRouter::Link::SendAck(uint32_t number)
{
    std::stringbuf stream;
    rdhelper::CCommand::WriteV2Header(stream, rdhelper::CMD_ACK, 0, 0, number, rdhelper::CCommand::FlagAckValid);
    const std::string bytes = stream.str();
    Write(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

namespace {
// The innermost batch open on this thread, or null. Being per thread, it leaves writes from other
// threads unbatched, even those to the same link.
thread_local FakeRouter::Link::Batch* t_Batch = nullptr;
}

// While a batch is open, Write gathers the frames this thread sends to TCP links, and the batch's
// end sends what a link gathered in one go: three answers of 20 bytes become one send of 60.
// Batches nest, so the outer one is remembered here and put back by the destructor.
FakeRouter::Link::Batch::Batch() : m_Outer(t_Batch) { t_Batch = this; }

FakeRouter::Link::Batch::~Batch()
{
    t_Batch = m_Outer;
    for (const auto& link : m_Links)
        link->Flush();
}

// Takes one of four ways under the link's lock: a tunnel link queues the frame for the client's
// GETs, a broken link drops it, an open batch of this thread appends it to m_Pending, and
// otherwise it is sent at once. The first frame a batch gathers for a link also enters the link in
// the batch's list, so that the batch's end knows to flush it.
void FakeRouter::Link::Write(const std::vector<uint8_t>& frame)
{
    std::unique_lock held(m_Lock);
    if (m_Tunnel) {
        if (!m_Broken)
            m_Tunnel->Queue(frame);
        return;
    }
    if (m_Broken)
        return;
    if (t_Batch) {
        if (m_Pending.empty()) {
            held.unlock();
            t_Batch->m_Links.push_back(shared_from_this());
            held.lock();
        }
        m_Pending.insert(m_Pending.end(), frame.begin(), frame.end());
        return;
    }
    // These bytes were gathered by another thread's batch before this call, so they have to leave
    // first or the frames would change places. That batch's Flush then finds nothing left.
    if (!m_Pending.empty()) {
        SendLocked(m_Pending.data(), m_Pending.size());
        m_Pending.clear();
    }
    SendLocked(frame.data(), frame.size());
}

// The caller holds m_Lock, which keeps frames of different threads from mixing. The kernel may
// take part of the bytes, so the loop goes on where it stopped: of 100 bytes with 60 taken, the
// next call offers 40. MSG_NOSIGNAL makes a vanished peer an error return instead of a signal that
// would end the process; an error gives the rest up.
void FakeRouter::Link::SendLocked(const uint8_t* bytes, std::size_t count)
{
    for (std::size_t sent = 0; !m_Broken && sent < count;) {
        const ssize_t n = send(m_fd, bytes + sent, count - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += std::size_t(n);
    }
}

// Finds m_Pending empty when an unbatched Write or a Break has sent the bytes in the meantime. For
// a link that broke, SendLocked sends nothing and the bytes are discarded.
void FakeRouter::Link::Flush()
{
    std::lock_guard held(m_Lock);
    if (!m_Pending.empty())
        SendLocked(m_Pending.data(), m_Pending.size());
    m_Pending.clear();
}

// Ends a link from the router's side; a second call returns at once. From the moment m_Broken is
// set, Write drops what it is given. For a TCP link the shutdown wakes the poll in Serve, whose
// read then reports the end, and Serve does the bookkeeping in m_Ended and for the partner.
void FakeRouter::Link::Break()
{
    {
        std::lock_guard held(m_Lock);
        if (m_Broken)
            return;
        // What this thread's batch still holds was written before the end, so it goes first.
        if (!m_Tunnel && !m_Pending.empty())
            SendLocked(m_Pending.data(), m_Pending.size());
        m_Pending.clear();
        m_Broken = true;
        // The serving thread sees the end and closes the socket.
        if (!m_Tunnel) {
            shutdown(m_fd, SHUT_RDWR);
            return;
        }
    }
    // Closing the tunnel's connections may end its carrier, which takes the router's lock.
    m_Tunnel->End();
}

bool FakeRouter::Link::IsOpen() const
{
    std::lock_guard held(m_Lock);
    return !m_Broken;
}

// Listens and starts the serving thread, or throws: invalid_argument for a host that is not a
// dotted IPv4 address, runtime_error with the system's reason when a socket call fails. The chain
// of calls stops at the first failure, and getsockname comes last because it reads the address
// that bind settled.
FakeRouter::FakeRouter(const std::string& host, uint16_t port, bool reuseAddress)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        throw std::invalid_argument("fake router: not an IPv4 address: " + host);
    m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_Wake = eventfd(0, EFD_CLOEXEC);
    const int reuse = 1;
    socklen_t length = sizeof address;
    if (m_Listener < 0 || m_Wake < 0 ||
        (reuseAddress && setsockopt(m_Listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) ||
        bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_Listener, 16) != 0 ||
        getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before the close calls, which may change errno.
        const std::string reason = std::strerror(errno);
        if (m_Listener >= 0)
            close(m_Listener);
        if (m_Wake >= 0)
            close(m_Wake);
        throw std::runtime_error("fake router cannot listen on " + host + ":" + std::to_string(port) + ": " + reason);
    }
    // For port 0 the address now holds the port the system chose; for a fixed port it is the one
    // asked for.
    m_Port = ntohs(address.sin_port);
    m_Host = host;

    // The answers a client gets by default. SetAnswer replaces single ones and StaySilent removes
    // them all.
    SetAnswer(rdhelper::CMD_IDENTIFY, [](Link& link, const rdhelper::CCommand&) { link.Send(IdentifyCommand()); });
    SetAnswer(rdhelper::CMD_BUDDY, [](Link& link, const rdhelper::CCommand& command) {
        if (const std::optional<rdhelper::CCommand> pong = PongFor(command))
            link.Send(*pong);
    });
    SetAnswer(rdhelper::CMD_KEEPALIVEBEEP, [](Link& link, const rdhelper::CCommand&) {
        link.Send(rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP));
    });
    // Started last: Serve polls the listener and the wake descriptor and reads the answers, so
    // these have to be in place.
    m_Thread = std::thread([this] { Serve(); });
}

FakeRouter::~FakeRouter()
{
    // The UDP side calls back into the router from the I/O worker until it is closed.
    if (const std::shared_ptr<FakeRouterUdp> udp = Udp())
        udp->Close();
    {
        std::lock_guard held(m_Lock);
        m_Udp.reset();
    }
    // The tunnel goes while the router's tables still exist, because its destructor waits for I/O
    // work that may still call AddLink, Deliver or MarkEnded.
    m_Tunnel.reset();
    // The value makes the event descriptor readable, poll in Serve returns, and the thread leaves
    // its loop. Both descriptors are closed after the join, since the thread polls them until
    // then.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_Wake, &one, sizeof one);
    m_Thread.join();
    close(m_Listener);
    close(m_Wake);
}

// Opens the tunnel on the first call; later calls ignore the port and return that of the existing
// tunnel, so a test that needs a fixed port has to name it the first time.
uint16_t FakeRouter::ServeTunnel(uint16_t port)
{
    if (!m_Tunnel)
        m_Tunnel = std::make_unique<Tunnel>(*this, m_Host, port);
    return m_Tunnel->Port();
}

// Makes the UDP side on the first call and returns the same one afterwards; a seed given later has
// no effect. The reference holds until the router is destroyed.
FakeRouterUdp& FakeRouter::ServeUdp(uint64_t seed)
{
    std::lock_guard held(m_Lock);
    if (!m_Udp)
        m_Udp = std::make_shared<FakeRouterUdp>(
            [this](std::size_t index, const rdhelper::CCommand& command) { ReceivedOverUdp(index, command); }, seed);
    return *m_Udp;
}

// Returns a shared copy so that callers can use the UDP side without holding m_Lock, which
// ReceivedOverUdp takes when that side calls back.
std::shared_ptr<FakeRouterUdp> FakeRouter::Udp() const
{
    std::lock_guard held(m_Lock);
    return m_Udp;
}

// Starts the UDP side of a link, whose own messages to the client go over the link itself. False
// when no UDP is served, the index is unknown, the link has ended or UdpServes rejects it. Link
// and UDP side are copied under the lock and used after it.
bool FakeRouter::InitUdpLink(std::size_t index)
{
    std::shared_ptr<Link> link;
    std::shared_ptr<FakeRouterUdp> udp;
    {
        std::lock_guard held(m_Lock);
        if (!m_Udp || index >= m_Links.size() || m_Ended[index] || !UdpServes(index))
            return false;
        link = m_Links[index];
        udp = m_Udp;
    }
    udp->InitLink(index, [link](const rdhelper::CCommand& command) { link->Send(command); });
    return true;
}

// The counterpart of ParseCommands for a command that came over UDP. It is recorded and, while
// sessions are served, routed like one from the stream, but no answer set by SetAnswer runs and no
// buddy command is handed on. Like there, observers and sends wait until the lock is released.
void FakeRouter::ReceivedOverUdp(std::size_t index, const rdhelper::CCommand& command)
{
    Sends sends;
    Observer observer;
    std::vector<std::string> notes;
    MeetingNote meetingNote;
    std::shared_ptr<FakeRouterUdp> udp;
    std::vector<std::size_t> udpStarts;
    {
        std::lock_guard held(m_Lock);
        if (index >= m_Links.size() || m_Ended[index])
            return;
        // The last field marks the command as received over UDP; ParseCommands leaves it at its
        // default.
        Received received{index, command.GetType(), {}, true};
        if (!m_ForgetPayloads)
            received.payload.assign(reinterpret_cast<const char*>(command.GetData()), command.GetLength());
        m_Received.push_back(std::move(received));
        m_Changed.notify_all();
        if (m_ServeSessions)
            RouteSessionCommand(index, command, sends);
        observer = m_Observer;
        notes.swap(m_MeetingNotes);
        meetingNote = m_MeetingNote;
        udp = m_Udp;
        udpStarts.swap(m_UdpStartsDue);
    }
    if (observer)
        observer(index, command);
    if (meetingNote)
        for (const std::string& note : notes)
            meetingNote(note);
    // Send reports whether the UDP side took the command; if it did not, the command goes down the
    // receiver's own link, so it is sent one way or the other.
    for (const auto& [to, relayed] : sends)
        if (!udp || !udp->Send(to->m_Index, relayed))
            to->Send(relayed);
    for (const std::size_t started : udpStarts)
        InitUdpLink(started);
}

void FakeRouter::ForgetUdp(std::size_t index)
{
    if (const std::shared_ptr<FakeRouterUdp> udp = Udp())
        udp->Forget(index);
}

// Sets what is done for a command type that no routing took; an empty function removes it, and
// such commands are then just recorded. ParseCommands copies the answer under the lock and runs it
// afterwards, so an answer may call back into the router, and one already copied still runs after
// it was replaced.
void FakeRouter::SetAnswer(uint16_t type, Answer answer)
{
    std::lock_guard held(m_Lock);
    if (answer)
        m_Answers[type] = std::move(answer);
    else
        m_Answers.erase(type);
}

void FakeRouter::AnswerReconnects(uint16_t result)
{
    SetAnswer(rdhelper::CMD_RECONNECT_TO_SESSION, [result](Link& link, const rdhelper::CCommand&) {
        const auto payload = rdasiolib::ReconnectToSessionAnswerRecord::ToBytes(result);
        link.Send(rdhelper::CCommand(rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER, payload.data(), uint32_t(payload.size())));
    });
}

// Removes the relaying of router commands too, since that is an answer like the others. Numbered
// V2 frames are still acknowledged and spliced sessions still relayed, as neither goes through
// m_Answers.
void FakeRouter::StaySilent()
{
    std::lock_guard held(m_Lock);
    m_Answers.clear();
}

void FakeRouter::Observe(Observer observer)
{
    std::lock_guard held(m_Lock);
    m_Observer = std::move(observer);
}

void FakeRouter::RelayRouterCommands()
{
    SetAnswer(rdhelper::CMD_ROUTERCMD,
              [this](Link& link, const rdhelper::CCommand& command) { RelayRouterCommand(command, link); });
}

// Returns 0 for a link that has not identified itself.
uint32_t FakeRouter::LinkClientId(std::size_t index) const
{
    std::lock_guard held(m_Lock);
    const auto found = m_LinkIds.find(index);
    return found == m_LinkIds.end() ? 0 : found->second;
}

// True means that the client has identified itself at some time. Neither Serve nor MarkEnded
// removes the entry when its link ends, which is why SendToClient looks for an open link
// afterwards.
bool FakeRouter::WaitForClient(uint32_t clientId)
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, kWaitLimit, [&] {
        return std::any_of(m_LinkIds.begin(), m_LinkIds.end(), [&](const auto& link) { return link.second == clientId; });
    });
}

// Brings a support caller and a waiting link together in either order. If an instant-support link
// waits that nobody was announced to, the call is made now; otherwise it is queued, and
// RouteSessionCommand takes it when such a link arrives. The announced flag keeps a waiting link
// from using up two calls. The function runs without the lock, so it may send through the router.
void FakeRouter::ExpectInstantSupportCaller(std::function<void()> announce)
{
    {
        std::lock_guard held(m_Lock);
        const auto waiting = std::find_if(m_Waiting.begin(), m_Waiting.end(), [&](const Waiting& entry) {
            return entry.instantSupport && !entry.announced && !m_Ended.at(entry.link);
        });
        if (waiting == m_Waiting.end()) {
            m_SupportCalls.push_back(std::move(announce));
            return;
        }
        waiting->announced = true;
    }
    announce();
}

// Registers the service and switches the relaying on as well, since router commands reach a
// service through that answer.
void FakeRouter::ServeID(uint32_t id, ServiceAnswer answer)
{
    {
        std::lock_guard held(m_Lock);
        m_Services[id] = std::move(answer);
    }
    RelayRouterCommands();
}

// Delivers a router command by the target ID in its header: to a service if one has that ID, else
// unchanged to the target's open link. A command too short for the header is ignored, and one
// whose record cannot be restored from this single chunk gets no answer.
void FakeRouter::RelayRouterCommand(const rdhelper::CCommand& command, Link& from)
{
    if (command.GetLength() < rdhelper::RouterCmdHeader::kSize)
        return;
    const rdhelper::RouterCmdHeader header = rdhelper::RouterCmdHeader::Read(command.GetData());
    ServiceAnswer service;
    {
        std::lock_guard held(m_Lock);
        const auto found = m_Services.find(header.targetId);
        if (found != m_Services.end())
            service = found->second;
    }
    if (service) {
        // The services' records fit one chunk.
        rdhelper::RouterCmd pieces;
        rdhelper::BCommand record;
        if (!pieces.AddCCommand(command) || !pieces.DeserializeBCmd(record))
            return;
        // The service runs for each command addressed to it, with the lock released; whether its
        // result goes back depends on the flag checked next.
        const std::optional<rdhelper::BCommand> answer = service(header.senderId, record);
        if (!(header.flags & rdhelper::RouterCmdHeader::Flag_AnswerRequested))
            return;
        // Parameters 1 and 2 repeat the command ID and the target so that the sender can match the
        // acknowledgement. It travels from the service to the sender, the reverse of the command.
        // A service that returns nothing yields the not-handled result, and parameter 4 is then
        // left out.
        rdhelper::BCommand ack(kRouterAckType, kRouterControlClass);
        ack.SetParamU32(1, header.commandId);
        ack.SetParamU32(2, header.targetId);
        ack.SetParamU32(3, answer ? rdrcmd::AckResult_Success : rdrcmd::AckResult_NotHandled);
        if (answer)
            ack.SetParamBuffer(4, answer->Serialize());
        for (const rdhelper::CCommand& chunk :
             rdhelper::RouterCmd::MakeCCommandsFromBCommand(ack, header.senderId, header.targetId, {},
                                                            std::chrono::milliseconds(0)))
            from.Send(chunk);
        return;
    }
    if (const std::shared_ptr<Link> target = OpenLinkOf(header.targetId))
        target->Send(command);
    else if (header.flags & rdhelper::RouterCmdHeader::Flag_NoRouteAnswerRequested)
        from.Send(NoRouteFor(command));
}

// Reads the header without a length check, so the caller has to pass a command of at least
// RouterCmdHeader::kSize, as RelayRouterCommand does. Two small numbers fit one chunk, hence the
// first is taken as the whole.
rdhelper::CCommand FakeRouter::NoRouteFor(const rdhelper::CCommand& routerCommand)
{
    const rdhelper::RouterCmdHeader header = rdhelper::RouterCmdHeader::Read(routerCommand.GetData());
    rdhelper::BCommand noRoute(2, 11);
    noRoute.SetParamU32(1, header.commandId);
    noRoute.SetParamU32(2, header.targetId);
    return rdhelper::RouterCmd::MakeCCommandsFromBCommand(noRoute, header.senderId, kRouterClientId, {},
                                                          std::chrono::milliseconds(0))
        .at(0);
}

rdhelper::CCommand FakeRouter::IdentifyCommand()
{
    rdasiolib::IdentifyRecord record;
    record.clientId = kRouterClientId;
    record.constant = rdasiolib::IdentifyRecord::kConstant;
    record.version = rdasiolib::IdentifyRecord::kOwnVersion;
    record.flags = kRouterFlags;
    const std::array<uint8_t, rdasiolib::IdentifyRecord::kSize> bytes = record.ToBytes();
    return rdhelper::CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), uint32_t(bytes.size()));
}

// Reads the record behind the routing prefix and returns it if type, class and kind say it is a
// ping. PongFor uses it to answer, RouteBuddyCommand to leave pings to the router instead of
// handing them to the server.
std::optional<rdhelper::BCommand> FakeRouter::PingIn(const rdhelper::CCommand& buddy)
{
    constexpr uint32_t prefix = rdhelper::CommandRoutingPrefix::Size;
    if (buddy.GetType() != rdhelper::CMD_BUDDY || buddy.GetLength() < prefix)
        return std::nullopt;
    rdhelper::BCommand record;
    if (record.TryDeserialize(buddy.GetData() + prefix, int32_t(buddy.GetLength() - prefix)) == 0)
        return std::nullopt;
    if (record.GetType() != kTypePingRouter ||
        record.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != kClassAccount ||
        record.GetParamU32(kParamType).value != kPing)
        return std::nullopt;
    return record;
}

// Answers with the client ID of the ping and its list of hops, to which the router adds itself:
// hops 7 and 9 come back as 7, 9 and kRouterClientId. Returns nothing for a command that is not a
// ping.
std::optional<rdhelper::CCommand> FakeRouter::PongFor(const rdhelper::CCommand& ping)
{
    const std::optional<rdhelper::BCommand> record = PingIn(ping);
    if (!record)
        return std::nullopt;
    std::vector<uint32_t> hops = record->GetParamVector(kParamHops, DecodeU32).value;
    hops.push_back(kRouterClientId);
    rdhelper::BCommand pong(kTypePingRouter, kClassAccount);
    pong.SetParamU32(kParamType, kPong);
    pong.SetParamU32(kParamClientId, record->GetParamU32(kParamClientId).value);
    pong.AddParamVector(kParamHops, hops, EncodeU32);
    // The router strips the routing prefix: the client gets the bare record.
    const rdhelper::ByteArrayTuple bytes = pong.Serialize();
    return rdhelper::CCommand(rdhelper::CMD_BUDDY, bytes.data.get(), bytes.length);
}

// Lays out 48 bytes: the source at 0, the remote at 4, the address from 8 to 43 padded with zeros,
// and the action at 44. A longer address is cut to 36 characters. Byte 43, the last of the address
// field, is where RouteSessionCommand reads the kind of a request.
rdhelper::CCommand FakeRouter::RequestConnectCommand(uint32_t sourceClientId, uint32_t remoteClientId,
                                                     const std::string& routerAddress, uint32_t actionValue)
{
    constexpr std::size_t kAddressField = 36;
    std::array<uint8_t, 48> payload{};
    rdhelper::WriteLittleEndian(payload.data(), sourceClientId);
    rdhelper::WriteLittleEndian(payload.data() + 4, remoteClientId);
    std::copy_n(routerAddress.begin(), std::min(routerAddress.size(), kAddressField), payload.begin() + 8);
    rdhelper::WriteLittleEndian(payload.data() + 44, actionValue);
    return rdhelper::CCommand(rdhelper::CMD_REQUESTCONNECT, payload.data(), uint32_t(payload.size()));
}

rdhelper::CCommand FakeRouter::RouteRequestCommand(const rdhelper::BCommand& request)
{
    const rdhelper::ByteArrayTuple bytes = request.Serialize();
    return rdhelper::CCommand(rdhelper::CMD_REQUESTROUTE_BUDDY, bytes.data.get(), bytes.length);
}

// Waits for the client up to the wait limit, then sends on its open link. It can still return
// false after the wait when the link has ended or is a session link, which OpenLinkOf skips.
bool FakeRouter::SendToClient(uint32_t clientId, const rdhelper::CCommand& command)
{
    if (!WaitForClient(clientId))
        return false;
    const std::shared_ptr<Link> target = OpenLinkOf(clientId);
    if (!target)
        return false;
    target->Send(command);
    return true;
}

// For callers that do not hold m_Lock; code that holds it calls KeepAliveLinkOf directly.
std::shared_ptr<FakeRouter::Link> FakeRouter::OpenLinkOf(uint32_t clientId) const
{
    std::lock_guard held(m_Lock);
    return KeepAliveLinkOf(clientId);
}

// Returns null when the limit passes first. The pointer stays usable as long as the router,
// because a link keeps its place in m_Links after its end.
FakeRouter::Link* FakeRouter::WaitForLink(std::size_t index)
{
    std::unique_lock held(m_Lock);
    m_Changed.wait_for(held, kWaitLimit, [&] { return m_Links.size() > index; });
    return m_Links.size() > index ? m_Links[index].get() : nullptr;
}

// Type 0 counts commands of any type. The count runs from the router's start, not from this call:
// to wait for one more after three were seen, ask for four.
bool FakeRouter::WaitForCommands(std::size_t count, uint16_t type)
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, kWaitLimit, [&] {
        std::size_t seen = 0;
        for (const Received& entry : m_Received)
            seen += type == 0 || entry.type == type;
        return seen >= count;
    });
}

bool FakeRouter::WaitForLinkEnd(std::size_t index)
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, kWaitLimit, [&] { return m_Ended.size() > index && m_Ended[index]; });
}

std::vector<FakeRouter::Received> FakeRouter::Commands() const
{
    std::lock_guard held(m_Lock);
    return m_Received;
}

std::vector<FakeRouter::Received> FakeRouter::CommandsOf(uint16_t type) const
{
    std::vector<Received> found;
    for (const Received& entry : Commands())
        if (entry.type == type)
            found.push_back(entry);
    return found;
}

// The thread that accepts TCP links and reads from them. It builds its poll list anew in each
// round, so links that were added, ended or paced meanwhile are taken into account. Tunnel links
// have no socket here and are left out. The loop ends when the destructor writes to m_Wake.
void FakeRouter::Serve()
{
    for (;;) {
        // The first two places are fixed, wake and listener. A link's entry therefore stands two
        // further back than its index in the indexes list: indexes[0] belongs to waits[2].
        std::vector<pollfd> waits{{m_Wake, POLLIN, 0}, {m_Listener, POLLIN, 0}};
        std::vector<std::size_t> indexes;
        // A paced link is left unread until its time is up; the wait ends then at the latest.
        int timeout = -1;
        {
            std::lock_guard held(m_Lock);
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < m_Links.size(); ++i) {
                if (m_Ended[i] || m_Links[i]->IsTunnel())
                    continue;
                if (const auto paced = m_PacedUntil.find(i); paced != m_PacedUntil.end() && paced->second > now) {
                    // Rounded up so that the poll does not end just before the link is due and
                    // spin: 12.3 ms left become a wait of 13 ms. Of several paced links the one
                    // due first sets the limit.
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(paced->second - now).count();
                    timeout = timeout < 0 ? int(left) : std::min(timeout, int(left));
                    continue;
                }
                waits.push_back({m_Links[i]->Fd(), POLLIN, 0});
                indexes.push_back(i);
            }
        }
        if (poll(waits.data(), waits.size(), timeout) < 0)
            continue;
        if (waits[0].revents)
            return;
        if (waits[1].revents & POLLIN)
            AcceptOne();
        // Links accepted just above do not disturb this loop, as they are appended to m_Links and
        // not in this round's list. ReadFrom returns false when the peer has ended or the link was
        // shut down by Break.
        for (std::size_t i = 0; i < indexes.size(); ++i)
            if (waits[i + 2].revents && !ReadFrom(indexes[i])) {
                {
                    std::lock_guard held(m_Lock);
                    // The peer that ended its side waits for ours; the link stays for inspection.
                    shutdown(m_Links[indexes[i]]->Fd(), SHUT_RDWR);
                    m_Ended[indexes[i]] = true;
                    m_Changed.notify_all();
                }
                // Called after the lock is released because ForgetUdp and EndPartnerOf take it
                // themselves. The link is marked ended by then, so its partner's end does not come
                // back to it.
                ForgetUdp(indexes[i]);
                // A spliced session goes with its partner, an admitted meeting with its organizer.
                EndPartnerOf(indexes[i]);
                EndAdmittedLink(indexes[i]);
            }
    }
}

void FakeRouter::AcceptOne()
{
    const int fd = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // A router relays small commands at once, as the programs' own sockets send them: without
    // this, the kernel holds each small write back for the last one's acknowledgement.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    AddLink(std::make_shared<Link>(fd));
}

// m_Links and m_Ended grow together and are not shortened, so a link's index is its place in both
// and stays valid for the other tables. The index is set under the lock before any waiter can see
// the link.
std::size_t FakeRouter::AddLink(std::shared_ptr<Link> link)
{
    std::lock_guard held(m_Lock);
    link->m_Index = m_Links.size();
    m_Links.push_back(std::move(link));
    m_Ended.push_back(false);
    m_Changed.notify_all();
    return m_Links.size() - 1;
}

// The end of a tunnel link, reported by its carrier or by LinkEnd::End; Serve does the matching
// work for TCP links. The calls after the block need the lock free.
void FakeRouter::MarkEnded(std::size_t index)
{
    {
        std::lock_guard held(m_Lock);
        m_Ended.at(index) = true;
        m_Changed.notify_all();
    }
    ForgetUdp(index);
    EndAdmittedLink(index);
}

// Takes the bytes of a tunnel link. m_ParseLock keeps appending and parsing together, so that two
// deliveries to one link cannot mix their bytes or the order of their commands. ReadFrom needs no
// such lock, since one thread reads the TCP links. Bytes that arrive after Break are dropped.
void FakeRouter::Deliver(std::size_t index, const uint8_t* bytes, std::size_t count)
{
    std::shared_ptr<Link> link;
    {
        std::lock_guard held(m_Lock);
        link = m_Links.at(index);
    }
    std::lock_guard parsing(link->m_ParseLock);
    if (!link->IsOpen())
        return;
    link->m_Parser.Append(bytes, count);
    ParseCommands(index, *link);
}

// Reads once from a socket poll reported ready; false means the peer ended or the read failed.
// m_Broken is then set, so that writes from other threads are dropped from here on.
bool FakeRouter::ReadFrom(std::size_t index)
{
    std::shared_ptr<Link> link;
    {
        std::lock_guard held(m_Lock);
        link = m_Links[index];
    }
    uint8_t buffer[65536];
    const ssize_t n = recv(link->Fd(), buffer, sizeof buffer, 0);
    if (n <= 0) {
        std::lock_guard held(link->m_Lock);
        link->m_Broken = true;
        return false;
    }
    link->m_Parser.Append(buffer, std::size_t(n));
    // Spans the parsing of the whole read: the frames that its commands cause leave in one send
    // per TCP link when this goes out of scope, on the way out of the method.
    const Link::Batch batch;
    ParseCommands(index, *link);
    return true;
}

// Cuts the link's buffered bytes into commands and handles them one at a time. Under m_Lock it
// records the command, decides who takes it and collects what has to follow; after releasing the
// lock it runs observers, sends and answers in a fixed order. These may call router methods that
// lock, so they must not run inside the block.
void FakeRouter::ParseCommands(std::size_t index, Link& link)
{
    rdhelper::CCommand command;
    rdhelper::CCommandHeader header;
    for (;;) {
        const boost::system::error_code error = link.m_Parser.Parse(command, header);
        // A frame that has come in part stays in the parser until further bytes complete it.
        if (error == rdasiolib::error::make_error_code(rdasiolib::error::not_enough_data))
            break;
        if (error) {
            // A stream out of step cannot be read on: the router drops the link.
            link.Break();
            break;
        }
        Answer answer;
        Answer identifyAnswer;
        std::optional<rdhelper::CCommand> heldIdentify;
        Observer observer;
        Sends sends;
        std::vector<std::string> notes;
        MeetingNote meetingNote;
        std::shared_ptr<FakeRouterUdp> udp;
        // What goes to a client whose UDP link carries goes down that link.
        std::shared_ptr<FakeRouterUdp> udpSide;
        std::shared_ptr<Link> self;
        std::vector<std::size_t> udpStarts;
        std::vector<std::function<void()>> announcements;
        {
            std::lock_guard held(m_Lock);
            udpSide = m_Udp;
            rdasiolib::IdentifyRecord identified;
            if (command.GetType() == rdhelper::CMD_IDENTIFY &&
                rdasiolib::IdentifyRecord::Parse(command.GetData(), command.GetLength(), identified)) {
                // The ID under which the other methods find this link. An identification that
                // cannot be parsed is still recorded below but gives the link no ID, and flags are
                // read only from versions that have them.
                m_LinkIds[index] = identified.clientId;
                if (identified.version >= rdasiolib::IdentifyRecord::kFlagsVersion)
                    m_LinkFlags[index] = identified.flags;
            }
            m_Received.push_back({index, command.GetType(),
                                  m_ForgetPayloads ? std::string()
                                                   : std::string(reinterpret_cast<const char*>(command.GetData()),
                                                                 command.GetLength())});
            m_Changed.notify_all();
            // The takers are asked in turn: the UDP side, the session routing, the handing on of
            // buddy commands. A command that one of them took gets no answer from m_Answers.
            bool taken = false;
            if (m_Udp && command.GetType() == rdhelper::CMD_REQUEST_UDP_TO_ROUTER) {
                // The link's UDP side answers it; no partner sees it.
                if (UdpServes(index)) {
                    udp = m_Udp;
                    self = m_Links.at(index);
                } else {
                    NoteMeeting("udp: link " + std::to_string(index) + " is not served, its request dropped");
                }
                taken = true;
            }
            if (!taken && m_ServeSessions) {
                // A keep-alive link's identification is answered once its next command shows what it is.
                if (const auto kept = m_HeldIdentify.find(index);
                    kept != m_HeldIdentify.end() && command.GetType() != rdhelper::CMD_REQUESTCONNECT &&
                    command.GetType() != rdhelper::CMD_CONNECTTOWAITINGTHREAD && m_Kinds[index] == LinkKind::Unknown) {
                    // This has to come before RouteSessionCommand below, which marks the link as
                    // keep-alive: after that its kind would no longer be unknown, and the
                    // identification it still waits for would stay unanswered.
                    heldIdentify = kept->second;
                    m_HeldIdentify.erase(kept);
                    if (const auto found = m_Answers.find(rdhelper::CMD_IDENTIFY); found != m_Answers.end())
                        identifyAnswer = found->second;
                }
                taken = RouteSessionCommand(index, command, sends);
            }
            if (!taken)
                taken = RouteBuddyCommand(index, command, sends);
            if (!taken)
                if (const auto found = m_Answers.find(command.GetType()); found != m_Answers.end())
                    answer = found->second;
            observer = m_Observer;
            notes.swap(m_MeetingNotes);
            meetingNote = m_MeetingNote;
            udpStarts.swap(m_UdpStartsDue);
            announcements.swap(m_DueAnnouncements);
        }
        if (observer)
            observer(index, command);
        if (meetingNote)
            for (const std::string& note : notes)
                meetingNote(note);
        if (udp)
            udp->HandleSessionRecord(index, command, [self](const rdhelper::CCommand& answer) { self->Send(answer); });
        // Goes out ahead of anything the current command causes, so the client sees the answer to
        // its identification first, as it sent it first.
        if (identifyAnswer)
            identifyAnswer(link, *heldIdentify);
        for (const auto& [to, relayed] : sends)
            if (!udpSide || !udpSide->Send(to->m_Index, relayed))
                to->Send(relayed);
        if (answer)
            answer(link, command);
        // Acknowledged after the command was handled, whether or not anything took it; V1 frames
        // and unnumbered V2 frames get no acknowledgement.
        if (header.MagicCode == rdhelper::CCommand::V2Magic && (header.Flags & rdhelper::CCommand::FlagNumbered))
            link.SendAck(header.CommandNumber);
        // After the sends: the result that admitted the link goes first.
        for (const std::size_t started : udpStarts)
            InitUdpLink(started);
        // Support calls that RouteSessionCommand found a waiting link for. They come last, without
        // the lock, because they may send through this router themselves.
        for (const std::function<void()>& announce : announcements)
            announce();
    }
}

// Applies to commands received from now on; earlier entries keep their payload. Types are still
// recorded, so WaitForCommands works as before.
void FakeRouter::ForgetPayloads()
{
    std::lock_guard held(m_Lock);
    m_ForgetPayloads = true;
}

void FakeRouter::HandBuddyCommandsTo(uint32_t serverId)
{
    std::lock_guard held(m_Lock);
    m_BuddyServerId = serverId;
}

// Carries buddy commands between the clients and the one client that acts as their server. A
// client's command goes to the server whole, with its prefix; the server's goes to the client
// named at offset 4 of the prefix, without it. True means taken, even if the receiver is not
// connected and the command is dropped. Without a server ID this does nothing.
bool FakeRouter::RouteBuddyCommand(std::size_t index, const rdhelper::CCommand& command, Sends& sends)
{
    const uint16_t type = command.GetType();
    if (m_BuddyServerId == 0 || (type != rdhelper::CMD_BUDDY && type != rdhelper::CMD_BUDDY_ENCRYPTED))
        return false;
    constexpr uint32_t prefix = rdhelper::CommandRoutingPrefix::Size;
    const auto from = m_LinkIds.find(index);
    if (from != m_LinkIds.end() && from->second == m_BuddyServerId) {
        // With a body of 10 bytes behind the prefix the client gets exactly these 10. A command
        // shorter than the prefix names no receiver and is dropped.
        if (command.GetLength() >= prefix)
            if (const std::shared_ptr<Link> target =
                    KeepAliveLinkOf(rdhelper::ReadLittleEndian<uint32_t>(command.GetData() + 4)))
                sends.emplace_back(target, rdhelper::CCommand(type, command.GetData() + prefix,
                                                              command.GetLength() - prefix));
        return true;
    }
    // False leaves the ping to the router's own buddy answer.
    if (PingIn(command))
        return false;
    if (const std::shared_ptr<Link> server = KeepAliveLinkOf(m_BuddyServerId))
        sends.emplace_back(server, command);
    return true;
}

// Turns on the routing of session links. The address is what a called client is told to connect
// to; an empty one stands for the host the router listens on.
void FakeRouter::ServeSessions(const std::string& routerAddress)
{
    std::lock_guard held(m_Lock);
    m_ServeSessions = true;
    m_SessionRouterAddress = routerAddress;
}

bool FakeRouter::WaitForSplices(std::size_t count)
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, kWaitLimit, [&] { return m_Splices >= count; });
}

std::optional<std::size_t> FakeRouter::PartnerOf(std::size_t index) const
{
    std::lock_guard held(m_Lock);
    const auto found = m_Partners.find(index);
    if (found == m_Partners.end())
        return std::nullopt;
    return found->second;
}

// Decides about a command while sessions are served, with m_Lock held. True means taken: relayed,
// held back, kept for later or dropped; false leaves it to the buddy routing and the answers. The
// first command after the identification shows what a link is. A session link then waits, with its
// commands stored, until a matching link appears, and is spliced with it; from then on its
// commands go to the partner.
bool FakeRouter::RouteSessionCommand(std::size_t index, const rdhelper::CCommand& command, Sends& sends)
{
    const uint16_t type = command.GetType();
    LinkKind& kind = m_Kinds[index];
    if (kind == LinkKind::Unknown) {
        if (type == rdhelper::CMD_IDENTIFY) {
            // Both kinds of link begin with an identification, so it is kept until the next
            // command tells them apart. On a keep-alive link ParseCommands then answers it; on a
            // session link Splice passes it to the partner.
            m_HeldIdentify[index] = command;
            return true;
        }
        if (type != rdhelper::CMD_REQUESTCONNECT && type != rdhelper::CMD_CONNECTTOWAITINGTHREAD) {
            // Final for this link: a connect request that comes later on it is not treated as the
            // opening of a session.
            kind = LinkKind::KeepAlive;
            return false;
        }
        kind = LinkKind::Session;
    }
    // Beeps of a session link are answered by the router itself, so they neither reach the partner
    // nor depend on there being one.
    if (kind != LinkKind::Session || type == rdhelper::CMD_KEEPALIVEBEEP)
        return false;
    if (m_AdmittedLinks.count(index)) {
        ServeAdmittedLink(index, command, sends);
        return true;
    }
    // The checks in this block run from the special to the general: a command is interpreted,
    // answered or discarded by the router first, and what is left goes to the partner unchanged,
    // apart from the flags Relayed may clear.
    if (const auto partner = m_Partners.find(index); partner != m_Partners.end()) {
        if (m_ServeMeetings && type == rdhelper::CMD_MEETING_CONTROL) {
            ServeMeetingCommand(index, partner->second, command, sends);
            return true;
        }
        // The partner's sender slows down by the congestion notice: it goes on like any command.
        if (m_ServeMeetings && type == rdhelper::CMD_CONGESTION_CONTROL)
            NoteMeeting("meeting: link " + std::to_string(index) + " passed its congestion state on");
        if (type == rdhelper::CMD_BANDWIDTH_TEST && m_ReportedCapacity.count(index)) {
            AnswerBandwidthTest(index, partner->second, command, sends);
            return true;
        }
        // Counted before the check for stopped data, so packets that StopRelayingData discards
        // still appear in the counts as sent.
        if (type == rdhelper::CMD_DATA_STREAM && !RelaysStreamPacket(index, command))
            return true;
        if (type == rdhelper::CMD_DATA_STREAM && m_DataStopped.count(index)) {
            NoteMeeting("relay: link " + std::to_string(index) + " stream packet discarded");
            return true;
        }
        if (type == rdhelper::CMD_DATA_STREAM && m_StreamBytesPerSecond != 0) {
            const auto now = std::chrono::steady_clock::now();
            // The packet itself goes on at once, but Serve does not read the link again before
            // this time, so the sender's data backs up. A packet of 50,000 bytes at 1,000,000
            // bytes a second costs 50 ms; a second one handled right after it moves the time to
            // 100 ms, because the sum starts from the later of the old time and now.
            auto& until = m_PacedUntil[index];
            until = std::max(until, now) + std::chrono::microseconds(uint64_t(command.GetLength()) * 1000000u /
                                                                     m_StreamBytesPerSecond);
        }
        // Held when either side is dropped, but for a held side only what that side sends. The
        // entry names the receiver, from which SendHeld finds the sender again. Otherwise the
        // command joins the sends of this call.
        if (m_Dropped.count(index) || m_Dropped.count(partner->second) || m_HeldSides.count(index))
            m_Held.emplace_back(partner->second, Relayed(command));
        else
            sends.emplace_back(m_Links.at(partner->second), Relayed(command));
        return true;
    }
    constexpr uint32_t kRequestSize = 48;
    constexpr uint32_t kActionOffset = 44;
    // A connect command shorter than the fixed record does not count as an opener, since the
    // fields below would lie outside it.
    const bool opener = (type == rdhelper::CMD_REQUESTCONNECT || type == rdhelper::CMD_CONNECTTOWAITINGTHREAD) &&
                        command.GetLength() >= kRequestSize;
    if (!opener) {
        // What a session link sends before it has a partner is stored here in order, and Splice
        // delivers it.
        m_Pending[index].push_back(command);
        return true;
    }
    const uint8_t* bytes = command.GetData();
    // The same layout that RequestConnectCommand writes: source, remote, and the action in the
    // last four bytes.
    const uint32_t source = rdhelper::ReadLittleEndian<uint32_t>(bytes);
    const uint32_t remote = rdhelper::ReadLittleEndian<uint32_t>(bytes + 4);
    const uint32_t action = rdhelper::ReadLittleEndian<uint32_t>(bytes + kActionOffset);
    // A meeting's participants both ask for the meeting by its number (byte 43: 2, or 3 with a
    // session mode): the second is spliced with the one that waits for that meeting.
    constexpr uint32_t kKindOffset = 43;
    const uint32_t gateway = bytes[kKindOffset];
    if (type == rdhelper::CMD_REQUESTCONNECT && m_ServeMeetings && (gateway == 2 || gateway == 3) && m_Admission) {
        // The router's meeting, not a partner, answers: no identification goes on.
        m_HeldIdentify.erase(index);
        m_Pending.erase(index);
        AdmitLink(index, source, remote, gateway, sends);
        return true;
    }
    if (type == rdhelper::CMD_REQUESTCONNECT && m_ServeMeetings && (gateway == 2 || gateway == 3)) {
        const auto other = std::find_if(m_MeetingWaiting.begin(), m_MeetingWaiting.end(), [&](const Waiting& entry) {
            return entry.remote == remote && entry.link != index && !m_Ended.at(entry.link);
        });
        if (other == m_MeetingWaiting.end()) {
            m_MeetingWaiting.push_back({index, source, remote, action});
            NoteMeeting("meeting " + std::to_string(remote) + ": link " + std::to_string(index) + " of " +
                        std::to_string(source) + " waits, kind " + std::to_string(gateway));
            return true;
        }
        // The link that asked first becomes the active side and, in an authenticated meeting, the
        // host.
        const std::size_t first = other->link;
        m_MeetingWaiting.erase(other);
        NoteMeeting("meeting " + std::to_string(remote) + ": link " + std::to_string(index) + " of " +
                    std::to_string(source) + " spliced with link " + std::to_string(first) + ", kind " +
                    std::to_string(gateway));
        // The sides of an authenticated meeting meet the router, not each other: neither hears
        // the other's identification, which would have them negotiate a session key between them.
        if (m_MeetingAuthentication) {
            m_HeldIdentify.erase(first);
            m_HeldIdentify.erase(index);
        }
        // The pair has to exist before AuthenticateMeeting runs, so that its results stand in the
        // sends behind whatever Splice passes on.
        Splice(first, index, sends);
        m_MeetingPairs.emplace_back(first, index);
        if (m_MeetingAuthentication)
            AuthenticateMeeting(first, index, sends);
        return true;
    }
    if (type == rdhelper::CMD_REQUESTCONNECT) {
        // Both sides of an instant-support session ask for the support code, not for each other:
        // two such requests meet, the earlier one as the active side.
        constexpr uint32_t kKindOffset = 43;
        constexpr uint8_t kKindInstantSupport = 5;
        const bool instantSupport = remote == 0 && bytes[kKindOffset] == kKindInstantSupport;
        if (instantSupport) {
            const auto other = std::find_if(m_Waiting.begin(), m_Waiting.end(), [&](const Waiting& entry) {
                return entry.instantSupport && entry.link != index && !m_Ended.at(entry.link);
            });
            if (other != m_Waiting.end()) {
                const std::size_t active = other->link;
                m_Waiting.erase(other);
                Splice(active, index, sends);
                return true;
            }
        }
        m_Waiting.push_back({index, source, remote, action, instantSupport});
        // A call queued by ExpectInstantSupportCaller is used up by this link. The flag is set at
        // once, so that a further call goes to another link, while the function itself runs in
        // ParseCommands after the lock is released.
        if (instantSupport && !m_SupportCalls.empty()) {
            m_Waiting.back().announced = true;
            m_DueAnnouncements.push_back(std::move(m_SupportCalls.front()));
            m_SupportCalls.pop_front();
        }
        // The called client hears of the request on its keep-alive link, with the two IDs changed
        // over: for it the caller is the remote. If it is not connected, nothing is sent and the
        // caller goes on waiting.
        if (const std::shared_ptr<Link> target = KeepAliveLinkOf(remote))
            sends.emplace_back(target, RequestConnectCommand(remote, source,
                                                             m_SessionRouterAddress.empty() ? m_Host : m_SessionRouterAddress,
                                                             action));
        return true;
    }
    // The passive side names itself as the source and its caller as the remote.
    const auto waiting = std::find_if(m_Waiting.begin(), m_Waiting.end(), [&](const Waiting& entry) {
        // Example: 100 asked for 200 with action 7 and waits as source 100, remote 200. Client 200
        // then connects with source 200, remote 100 and action 7, and the crossed comparison finds
        // the entry. Support requests are left out, as they pair among themselves.
        return !entry.instantSupport && entry.source == remote && entry.remote == source && entry.action == action &&
               !m_Ended.at(entry.link);
    });
    // No caller waits, or its link has ended: the command is dropped and the link stays without a
    // partner.
    if (waiting == m_Waiting.end())
        return true;
    const std::size_t active = waiting->link;
    m_Waiting.erase(waiting);
    Splice(active, index, sends);
    return true;
}

// Joins two session links and puts what both sent so far into the sends. The identifications go
// first in both directions, then the stored commands, so neither side gets a command before the
// identification of the other. The passive side is remembered as the answering one, which tells
// CallingSessionLinks and AnsweringSessionLinks apart.
void FakeRouter::Splice(std::size_t active, std::size_t passive, Sends& sends)
{
    m_Partners[active] = passive;
    m_Partners[passive] = active;
    m_Answering.insert(passive);
    for (const auto& [from, to] : {std::pair{active, passive}, std::pair{passive, active}})
        if (const auto identify = m_HeldIdentify.find(from); identify != m_HeldIdentify.end()) {
            sends.emplace_back(m_Links.at(to), Relayed(identify->second));
            m_HeldIdentify.erase(identify);
        }
    for (const auto& [from, to] : {std::pair{active, passive}, std::pair{passive, active}}) {
        for (const rdhelper::CCommand& pending : m_Pending[from])
            sends.emplace_back(m_Links.at(to), pending);
        m_Pending.erase(from);
    }
    ++m_Splices;
    m_Changed.notify_all();
}

void FakeRouter::ClearCapabilities(uint32_t mask)
{
    std::lock_guard held(m_Lock);
    m_ClearedCapabilities = mask;
}

// Returns the command as the partner should see it. An identification that carries flags loses the
// bits of the mask: flags 1110 with mask 0110 become 1000 in binary. The record is written over
// the start of the payload, so bytes behind it survive. Any other command, or a mask of 0, gives a
// plain copy.
rdhelper::CCommand FakeRouter::Relayed(const rdhelper::CCommand& command) const
{
    rdasiolib::IdentifyRecord record;
    if (m_ClearedCapabilities == 0 || command.GetType() != rdhelper::CMD_IDENTIFY ||
        command.GetLength() < rdasiolib::IdentifyRecord::kSize ||
        !rdasiolib::IdentifyRecord::Parse(command.GetData(), command.GetLength(), record) ||
        record.version < rdasiolib::IdentifyRecord::kFlagsVersion)
        return command;
    record.flags &= ~m_ClearedCapabilities;
    std::vector<uint8_t> bytes(command.GetData(), command.GetData() + command.GetLength());
    const auto rewritten = record.ToBytes();
    std::copy(rewritten.begin(), rewritten.end(), bytes.begin());
    return rdhelper::CCommand(rdhelper::CMD_IDENTIFY, bytes.data(), uint32_t(bytes.size()));
}

// Finds the open link on which a client takes commands from others; the caller holds m_Lock.
// Session links are skipped although they carry the same client ID, while a link of still unknown
// kind counts. The loop does not stop at a match, so of several links the later entry wins.
std::shared_ptr<FakeRouter::Link> FakeRouter::KeepAliveLinkOf(uint32_t clientId) const
{
    std::shared_ptr<Link> target;
    for (const auto& [index, id] : m_LinkIds) {
        const auto kind = m_Kinds.find(index);
        if (id == clientId && !m_Ended.at(index) && (kind == m_Kinds.end() || kind->second != LinkKind::Session))
            target = m_Links.at(index);
    }
    return target;
}

// Sets the rate for stream packets of spliced links; 0 turns pacing off and releases the links
// held back, which Serve reads again once its current wait has ended.
void FakeRouter::PaceStreamPackets(uint64_t bytesPerSecond)
{
    std::lock_guard held(m_Lock);
    m_StreamBytesPerSecond = bytesPerSecond;
    if (bytesPerSecond == 0)
        m_PacedUntil.clear();
}

void FakeRouter::ServeMeetings()
{
    std::lock_guard held(m_Lock);
    m_ServeMeetings = true;
}

void FakeRouter::ObserveMeetings(MeetingNote note)
{
    std::lock_guard held(m_Lock);
    m_MeetingNote = std::move(note);
}

bool FakeRouter::SendCongestion(std::size_t index, bool congested)
{
    std::shared_ptr<Link> link;
    {
        std::lock_guard held(m_Lock);
        if (index >= m_Links.size() || m_Ended[index])
            return false;
        link = m_Links[index];
    }
    rdhelper::BCommand signal(kCongestionType);
    signal.SetParamU32(kParamCongestion, congested ? 1 : 0);
    const rdhelper::ByteArrayTuple bytes = signal.Serialize();
    link->Send(rdhelper::CCommand(rdhelper::CMD_CONGESTION_CONTROL, bytes.data.get(), bytes.length));
    return true;
}

std::vector<std::size_t> FakeRouter::SessionLinks() const
{
    std::vector<std::size_t> links;
    std::lock_guard held(m_Lock);
    for (const auto& [index, partner] : m_Partners)
        if (!m_Ended.at(index))
            links.push_back(index);
    return links;
}

// Splice adds the passive side to m_Answering, so the partners missing there are the ones that
// called.
std::vector<std::size_t> FakeRouter::CallingSessionLinks() const
{
    std::vector<std::size_t> links;
    std::lock_guard held(m_Lock);
    for (const auto& [index, partner] : m_Partners)
        if (!m_Ended.at(index) && !m_Answering.count(index))
            links.push_back(index);
    return links;
}

std::vector<std::size_t> FakeRouter::AnsweringSessionLinks() const
{
    std::vector<std::size_t> links;
    std::lock_guard held(m_Lock);
    for (const std::size_t index : m_Answering)
        if (!m_Ended.at(index))
            links.push_back(index);
    return links;
}

// Plays the loss of one side without touching its connection: the partner gets a reconnect notice,
// and what either side sends is held until the side is back. The notice's bytes 0, 0, 2, 0 read as
// the little-endian word 0x00020000, state 2 in the upper half. False when the link has no
// partner, has ended or is in the wanted state already.
bool FakeRouter::DropSessionSide(std::size_t index, bool dropped)
{
    // The partner's news and the held commands go out under the lock, so that nothing relayed
    // after the side is back overtakes them.
    std::lock_guard held(m_Lock);
    const auto partner = m_Partners.find(index);
    if (partner == m_Partners.end() || m_Ended.at(index) || m_Dropped.count(index) == (dropped ? 1u : 0u))
        return false;
    // The record's first word: the state in its upper half (0 interrupted, 2 restored).
    const uint8_t record[4] = {0, 0, uint8_t(dropped ? 0 : 2), 0};
    const std::shared_ptr<Link> other = m_Links.at(partner->second);
    if (!m_Ended.at(partner->second))
        other->Send(rdhelper::CCommand(rdhelper::CMD_PARTNERRECONNECT, record, uint32_t(sizeof record)));
    if (dropped) {
        m_Dropped.insert(index);
        return true;
    }
    // Removed before SendHeld, which keeps back whatever still has a dropped side. The partner was
    // told of the return above, so that notice reaches it ahead of the held commands.
    m_Dropped.erase(index);
    SendHeld();
    return true;
}

// Goes through the held commands from the oldest on, sends those that nothing holds back any more
// and keeps the rest in their order. What is meant for a link that has ended is discarded. The
// caller holds m_Lock, and the sends happen under it.
void FakeRouter::SendHeld()
{
    std::vector<std::pair<std::size_t, rdhelper::CCommand>> kept;
    for (auto& [to, command] : m_Held) {
        const std::size_t from = m_Partners.at(to);
        if (m_Dropped.count(to) || m_Dropped.count(from) || m_HeldSides.count(from))
            kept.emplace_back(to, std::move(command));
        else if (!m_Ended.at(to))
            m_Links.at(to)->Send(command);
    }
    m_Held = std::move(kept);
}

// Holds back what this side sends, without telling the partner, while the other direction goes on;
// DropSessionSide in contrast stops both and reports it. Returns false on the same conditions as
// that method.
bool FakeRouter::HoldSessionSide(std::size_t index, bool held)
{
    // The held commands go out under the lock, so that nothing relayed after the release
    // overtakes them.
    std::lock_guard locked(m_Lock);
    const auto partner = m_Partners.find(index);
    if (partner == m_Partners.end() || m_Ended.at(index) || m_HeldSides.count(index) == (held ? 1u : 0u))
        return false;
    if (held) {
        m_HeldSides.insert(index);
        return true;
    }
    m_HeldSides.erase(index);
    SendHeld();
    return true;
}

// Stops stream packets in both directions; unlike held commands they are discarded and do not come
// later. Both links are entered and removed together, so either side's index can end what the
// other's began.
bool FakeRouter::StopRelayingData(std::size_t index, bool stopped)
{
    std::lock_guard held(m_Lock);
    const auto partner = m_Partners.find(index);
    if (partner == m_Partners.end() || m_Ended.at(index) || m_DataStopped.count(index) == (stopped ? 1u : 0u))
        return false;
    for (const std::size_t link : {index, partner->second}) {
        if (stopped)
            m_DataStopped.insert(link);
        else
            m_DataStopped.erase(link);
    }
    return true;
}

// Drops this share of the packets with the given stream ID, whichever link sends them. Shares
// above 100 count as 100, 0 removes the rule, and a new call starts the count of packets again.
void FakeRouter::DropStreamPackets(uint32_t streamId, uint32_t perHundred)
{
    std::lock_guard held(m_Lock);
    if (perHundred == 0)
        m_StreamLoss.erase(streamId);
    else
        m_StreamLoss[streamId] = {std::min<uint32_t>(perHundred, 100), 0};
}

std::vector<FakeRouter::StreamPacketCount> FakeRouter::StreamPacketCounts() const
{
    std::lock_guard held(m_Lock);
    std::vector<StreamPacketCount> counts;
    for (const auto& [key, count] : m_StreamCounts)
        counts.push_back(count);
    return counts;
}

// Says whether a stream packet goes on, and counts it for its link and stream. A packet too short
// to hold the stream ID goes on uncounted.
bool FakeRouter::RelaysStreamPacket(std::size_t index, const rdhelper::CCommand& command)
{
    // The header's stream ID: length and flags (2 bytes each), the packet ID, then the stream ID.
    constexpr uint32_t kStreamIdOffset = 8;
    if (command.GetLength() < kStreamIdOffset + 4 || !command.GetData())
        return true;
    const uint32_t streamId = rdhelper::ReadLittleEndian<uint32_t>(command.GetData() + kStreamIdOffset);
    bool relayed = true;
    if (const auto loss = m_StreamLoss.find(streamId); loss != m_StreamLoss.end()) {
        // Spreads the losses evenly with whole-number division. With 30 in a hundred the products
        // run 30, 60, 90, 120: the fourth packet takes the quotient from 0 to 1 and is dropped,
        // then the seventh (210) and the tenth (300), three of ten. With 100 each packet takes it
        // up by one, so all are dropped.
        auto& [perHundred, seen] = loss->second;
        // The nth packet goes when it completes another whole dropped one of the share.
        relayed = (seen + 1) * perHundred / 100 == seen * perHundred / 100;
        ++seen;
    }
    const std::pair key{index, streamId};
    // New pairs of link and stream are counted up to a limit. Beyond it packets are still relayed
    // or dropped by the same rule, they just have no entry.
    auto count = m_StreamCounts.find(key);
    if (count == m_StreamCounts.end() && m_StreamCounts.size() < kMaxCountedStreams)
        count = m_StreamCounts.emplace(key, StreamPacketCount{index, streamId, 0, 0}).first;
    if (count != m_StreamCounts.end()) {
        ++count->second.sent;
        count->second.dropped += relayed ? 0 : 1;
    }
    return relayed;
}

std::vector<uint32_t> FakeRouter::StreamsOf(std::size_t index) const
{
    std::vector<uint32_t> streams;
    std::lock_guard held(m_Lock);
    if (const Meeting* const meeting = MeetingOf(index))
        for (const MeetingStream& stream : meeting->streams)
            if (stream.owner == index)
                streams.push_back(stream.id);
    return streams;
}

std::optional<rdhelper::ParticipantIdentifier> FakeRouter::ParticipantOf(std::size_t index) const
{
    std::lock_guard held(m_Lock);
    if (const Meeting* const meeting = MeetingOf(index))
        if (const auto found = meeting->joined.find(index); found != meeting->joined.end())
            return found->second;
    return std::nullopt;
}

// Collects a note when someone observes, with m_Lock held. The caller that took the lock swaps the
// notes out and hands them over after releasing it, so that an observer may use the router.
void FakeRouter::NoteMeeting(std::string note)
{
    if (m_MeetingNote)
        m_MeetingNotes.push_back(std::move(note));
}

void FakeRouter::SendMeetingCommand(std::size_t index, const rdhelper::BCommand& command, Sends& sends)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    sends.emplace_back(m_Links.at(index),
                       rdhelper::CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length));
}

// Goes to all joined links, including the one the command came from, which thereby sees the
// router's confirmation.
void FakeRouter::SendToJoined(const Meeting& meeting, const rdhelper::BCommand& command, Sends& sends)
{
    for (const auto& [link, participant] : meeting.joined)
        SendMeetingCommand(link, command, sends);
}

// Takes a meeting command of a spliced pair by who routes the meeting at present. While the host
// does, it is passed on unchanged; during the hand-over, the host's configuration is taken in and
// anything else is held; afterwards the router routes it. A payload that does not deserialise to
// its last byte is noted and dropped.
void FakeRouter::ServeMeetingCommand(std::size_t index, std::size_t partner, const rdhelper::CCommand& command,
                                     Sends& sends)
{
    const uint32_t length = command.GetLength();
    rdhelper::BCommand received;
    if (length == 0 || length > uint32_t(INT32_MAX) ||
        received.TryDeserialize(command.GetData(), int32_t(length)) != int32_t(length)) {
        NoteMeeting("meeting: link " + std::to_string(index) + " sent an unreadable meeting command");
        return;
    }
    // The lower of the two indexes is the key, so both sides reach the same entry: links 3 and 5
    // share meeting 3. The first command creates it.
    Meeting& meeting = m_Meetings[std::min(index, partner)];
    const uint8_t type = received.GetType();
    NoteMeeting("meeting: link " + std::to_string(index) + " sent type " + std::to_string(type));
    if (meeting.routing == MeetingRouting::ByHost) {
        // The host's pseudo router routes: the router only carries the pair's commands.
        if (type == kMeetingJoin) {
            // Remembers which link a participant joined from, because the hand-over later names
            // participants but not links. An ID already known keeps its first link, so the same
            // join seen from the other side changes nothing.
            const rdhelper::CParticipant participant(received);
            if (participant.HasValidId())
                meeting.origins.emplace(participant.GetId().ToUInt64(), index);
        }
        sends.emplace_back(m_Links.at(partner), command);
        return;
    }
    if (meeting.routing == MeetingRouting::HandingOver) {
        if (index == meeting.host && received.HasParam(kParamConfiguration))
            TakeHandOver(meeting, index, received, sends);
        else
            meeting.held.emplace_back(index, command);
        return;
    }
    RouteMeetingCommand(meeting, index, std::move(received), sends);
}

// Applies a command to the router's own picture of the meeting and tells the joined links. The
// command is taken by value because a relayed one gets its source rewritten at the end.
void FakeRouter::RouteMeetingCommand(Meeting& meeting, std::size_t index, rdhelper::BCommand received, Sends& sends)
{
    const uint8_t type = received.GetType();
    if (type == kMeetingJoin) {
        JoinMeeting(meeting, index, received, sends);
        return;
    }
    // Checked before the switch, since the cases below look up the sender's participant with at(),
    // which would throw for a link that has not joined.
    if (!meeting.joined.count(index)) {
        NoteMeeting("meeting: link " + std::to_string(index) + " has not joined, type " + std::to_string(type) +
                    " dropped");
        return;
    }
    switch (type) {
    case kMeetingRegistration:
        RegisterMeetingStream(meeting, index, received, sends);
        return;
    case kMeetingRemoval: {
        const uint32_t id = received.GetParamU32(kParamStreamId).value;
        const auto stream = std::find_if(meeting.streams.begin(), meeting.streams.end(), [&](const MeetingStream& s) {
            return s.id == id && s.owner == index;
        });
        if (stream == meeting.streams.end())
            return;
        NoteMeeting("meeting: link " + std::to_string(index) + " closed stream " + std::to_string(id));
        // A copy, because the erase ends the iterator's life while the announcement below still
        // needs the stream's owner and target.
        const MeetingStream closed = *stream;
        meeting.streams.erase(stream);
        for (auto at = meeting.subscriptions.begin(); at != meeting.subscriptions.end();)
            at = at->first == id ? meeting.subscriptions.erase(at) : std::next(at);
        SendAboutStream(meeting, closed, received, sends);
        return;
    }
    case kMeetingSubscription: {
        // The subscriber is the target when the command names one, else its source.
        const uint32_t id = received.GetParamU32(kParamStreamId).value;
        const rdhelper::ParticipantIdentifier subscriber = rdhelper::ParticipantIdentifier::FromBuffer(
            received.GetParam(received.HasParam(kParamTarget) ? kParamTarget : kParamSource));
        const auto stream = std::find_if(meeting.streams.begin(), meeting.streams.end(),
                                         [&](const MeetingStream& s) { return s.id == id; });
        const bool known = stream != meeting.streams.end();
        // Nobody subscribes to a stream to one participant: its target has it from the start.
        if (known && stream->target && received.GetParamU8(kParamSubscribed).value != 0) {
            NoteMeeting("meeting: link " + std::to_string(index) + " may not subscribe " +
                        ParticipantText(subscriber) + " to the private stream " + std::to_string(id) + ", dropped");
            return;
        }
        // Only organizers and presenters change others' subscriptions; in a spliced pair, a
        // stream's owner also subscribes its partner.
        if (known && subscriber != meeting.joined.at(index)) {
            const rdhelper::CParticipant sender(meeting.joins.at(index));
            const bool ownerOfPair = !m_AdmittedLinks.count(index) && stream->owner == index;
            if (!sender.IsOrganizer() && !sender.IsPresenter() && !ownerOfPair) {
                NoteMeeting("meeting: link " + std::to_string(index) + " may not change the subscriptions of " +
                            ParticipantText(subscriber) + ", dropped");
                return;
            }
        }
        // Set when a subscription really existed and was removed. Cancelling one that was not
        // there erases nothing, so it does not reset the cache.
        bool left = false;
        for (const auto& [link, participant] : meeting.joined)
            if (known && participant == subscriber) {
                if (received.GetParamU8(kParamSubscribed).value != 0)
                    meeting.subscriptions.insert({id, link});
                else
                    left = meeting.subscriptions.erase({id, link}) != 0;
            }
        if (known)
            SendAboutStream(meeting, *stream, received, sends);
        else
            SendToJoined(meeting, received, sends);
        // This router keeps no cache to replay: once a cached stream's last subscriber left, its
        // owner is told the cache was reset, so that the next subscriber gets the stream anew.
        if (left && stream->announcement.GetParamBool(kParamCached).value &&
            std::none_of(meeting.subscriptions.begin(), meeting.subscriptions.end(),
                         [&](const auto& subscription) { return subscription.first == id; })) {
            rdhelper::BCommand reset(kMeetingResetCachedStream, kMeetingClass);
            reset.SetParamU32(kParamStreamId, id);
            reset.SetParamU32(kParamError, 0);
            NoteMeeting("meeting: the cache of stream " + std::to_string(id) + " was reset");
            SendMeetingCommand(stream->owner, reset, sends);
        }
        return;
    }
    default:
        break;
    }
    // A relayed command's source is whoever sent it. A command to one participant goes to its
    // side; one to every participant and any other to the other sides.
    received.SetParamBuffer(kParamSource, meeting.joined.at(index).ToBuffer());
    const rdhelper::ParticipantIdentifier target =
        rdhelper::ParticipantIdentifier::FromBuffer(received.GetParam(kParamTarget));
    const bool addressed = received.HasParam(kParamTarget) && target.ToUInt64() != kEveryParticipant;
    for (const auto& [link, participant] : meeting.joined)
        if (addressed ? participant == target : link != index)
            SendMeetingCommand(link, received, sends);
}

// Tells both sides that they are admitted and settles who routes; the caller has checked that
// m_MeetingAuthentication is set. If the host's flag says it does have a pseudo router, the
// meeting starts in the host's hands and HandOverMeeting can later ask for it: the pair false,
// true gives exactly this case, with each side told its own value.
void FakeRouter::AuthenticateMeeting(std::size_t host, std::size_t joiner, Sends& sends)
{
    Meeting& meeting = m_Meetings[std::min(host, joiner)];
    meeting.host = host;
    const auto [hostNoPseudoRouter, joinerNoPseudoRouter] = *m_MeetingAuthentication;
    if (!hostNoPseudoRouter)
        meeting.routing = MeetingRouting::ByHost;
    for (const auto& [link, noPseudoRouter] : {std::pair{host, hostNoPseudoRouter}, std::pair{joiner, joinerNoPseudoRouter}}) {
        rdhelper::BCommand result(kAuthenticationResult, kAuthenticationClass);
        result.SetParamU32(kParamResult, kResultAdmitted);
        result.SetParamBool(kParamNoPseudoRouter, noPseudoRouter);
        result.SetParamU32(kParamVersions, kMeetingVersions);
        const rdhelper::ByteArrayTuple bytes = result.Serialize();
        sends.emplace_back(m_Links.at(link),
                           rdhelper::CCommand(rdhelper::CMD_MEETING_AUTHENTICATION, bytes.data.get(), bytes.length));
        NoteMeeting("meeting: link " + std::to_string(link) + " authenticated, no pseudo router " +
                    std::to_string(int(noPseudoRouter)));
    }
    if (meeting.routing == MeetingRouting::ByHost)
        NoteMeeting("meeting: link " + std::to_string(host) + " routes its meeting");
}

// Takes the host's configuration piece by piece into the router's tables: the beginning,
// participants, streams, subscriptions and the end. The pieces cause no command to either side;
// the end alone does. Each piece is kept in meeting.handOver, also one that is ignored, so
// HandOverOf shows what the host sent.
void FakeRouter::TakeHandOver(Meeting& meeting, std::size_t index, const rdhelper::BCommand& command, Sends& sends)
{
    meeting.handOver.push_back(command);
    const std::size_t partner = m_Partners.at(index);
    const std::string from = "meeting: hand-over from link " + std::to_string(index) + ": ";
    // Searches the participants handed over so far. A stream or subscription therefore has to come
    // after the participant it names, or it is noted and dropped.
    const auto linkOf = [&](const rdhelper::ParticipantIdentifier& participant) -> std::optional<std::size_t> {
        for (const auto& [link, joined] : meeting.joined)
            if (joined == participant)
                return link;
        return std::nullopt;
    };
    switch (command.GetType()) {
    case kMeetingCommit: {
        const uint32_t step = command.GetParamU32(kParamStep).value;
        if (step == kStepBegin) {
            NoteMeeting(from + "begins, option value " + std::to_string(command.GetParamU32(kParamOptionValue).value));
            return;
        }
        if (step != kStepEnd) {
            NoteMeeting(from + "step " + std::to_string(step) + " ignored");
            return;
        }
        // Switched before the held commands are replayed below, as ServeMeetingCommand would
        // otherwise hold them again. The confirmation is queued ahead of them, so the host knows
        // who routes before it sees their effects.
        meeting.routing = MeetingRouting::ByRouter;
        NoteMeeting(from + "ends, the router routes the meeting");
        rdhelper::BCommand routed(kMeetingCommit, kMeetingClass);
        routed.SetParamU32(kParamStep, kStepRouted);
        SendMeetingCommand(index, routed, sends);
        // What the pair sent meanwhile goes as the router now routes it.
        std::vector<std::pair<std::size_t, rdhelper::CCommand>> held;
        // Moved out first, so that the replay works on a list nothing can change meanwhile.
        // Commands from a link that has ended are skipped.
        held.swap(meeting.held);
        for (const auto& [link, heldCommand] : held)
            if (!m_Ended.at(link))
                ServeMeetingCommand(link, m_Partners.at(link), heldCommand, sends);
        // Wakes WaitForHandOver, whose condition became true with the switch of routing.
        m_Changed.notify_all();
        return;
    }
    case kMeetingJoin: {
        const rdhelper::CParticipant participant(command);
        if (!participant.HasValidId()) {
            NoteMeeting(from + "a participant without an ID");
            return;
        }
        const rdhelper::ParticipantIdentifier id = participant.GetId();
        const auto origin = meeting.origins.find(id.ToUInt64());
        // A participant the router saw no join of is the host's own.
        const std::size_t link = origin != meeting.origins.end() ? origin->second : index;
        if (link != index && link != partner) {
            NoteMeeting(from + "participant " + ParticipantText(id) + " of no link of the pair");
            return;
        }
        // Built anew from the participant, so the stored join is an ordinary one without the
        // configuration parameter. JoinMeeting sends it to links that join first later on.
        rdhelper::BCommand join(kMeetingJoin, kMeetingClass);
        participant.AddToCommand(join);
        join.SetParamU32(kParamError, 0);
        meeting.joined[link] = id;
        meeting.joins.insert_or_assign(link, join);
        NoteMeeting(from + "participant " + ParticipantText(id) + " of link " + std::to_string(link));
        return;
    }
    case kMeetingRegistration: {
        const uint32_t id = command.GetParamU32(kParamStreamId).value;
        const rdhelper::ParticipantIdentifier source =
            rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(kParamSource));
        // Streams keep the number the host gave them, since both sides know them by it. One whose
        // source is no known participant, or that would exceed the limit, is left out.
        const std::optional<std::size_t> owner = linkOf(source);
        if (!owner || meeting.streams.size() >= kMaxMeetingStreams) {
            NoteMeeting(from + "stream " + std::to_string(id) + " dropped");
            return;
        }
        MeetingStream stream;
        stream.id = id;
        stream.owner = *owner;
        stream.announcement = rdhelper::BCommand(kMeetingRegistration, kMeetingClass);
        stream.announcement.SetParamBuffer(kParamSource, source.ToBuffer());
        stream.announcement.SetParamU32(kParamStreamId, id);
        for (const uint8_t property : kAnnouncedProperties)
            if (command.HasParam(property))
                stream.announcement.SetParamBuffer(property, command.GetParam(property));
        stream.announcement.SetParamU32(kParamError, 0);
        meeting.streams.push_back(stream);
        // Keeps numbers unique after the hand-over: with streams 4 and 9 taken over, the next
        // stream the router registers gets 10 at least.
        meeting.nextStreamId = std::max(meeting.nextStreamId, id + 1);
        NoteMeeting(from + "stream " + std::to_string(id) + " of " + ParticipantText(source));
        return;
    }
    case kMeetingSubscription: {
        const uint32_t id = command.GetParamU32(kParamStreamId).value;
        const rdhelper::ParticipantIdentifier subscriber =
            rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(kParamSource));
        const std::optional<std::size_t> link = linkOf(subscriber);
        if (!link) {
            NoteMeeting(from + "subscription of an unknown participant to stream " + std::to_string(id));
            return;
        }
        meeting.subscriptions.insert({id, *link});
        NoteMeeting(from + "subscription of " + ParticipantText(subscriber) + " to stream " + std::to_string(id));
        return;
    }
    default:
        NoteMeeting(from + "type " + std::to_string(command.GetType()) + " ignored");
        return;
    }
}

// Finds a link's meeting, with m_Lock held: that of an admitted link first, else the one stored
// for its pair. Null when the link has no partner or its pair has no meeting entry yet.
FakeRouter::Meeting* FakeRouter::MeetingOf(std::size_t index)
{
    if (const auto admitted = m_AdmittedLinks.find(index); admitted != m_AdmittedLinks.end())
        return &m_Admitted.at(admitted->second).routing;
    const auto partner = m_Partners.find(index);
    if (partner == m_Partners.end())
        return nullptr;
    const auto found = m_Meetings.find(std::min(index, partner->second));
    return found == m_Meetings.end() ? nullptr : &found->second;
}

const FakeRouter::Meeting* FakeRouter::MeetingOf(std::size_t index) const
{
    // The cast is harmless to a const router, because the other overload looks things up without
    // changing or adding any.
    return const_cast<FakeRouter*>(this)->MeetingOf(index);
}

// Applies to pairs spliced after this call; meetings already joined together keep the way they are
// routed.
void FakeRouter::AuthenticateMeetings(bool hostNoPseudoRouter, bool joinerNoPseudoRouter)
{
    std::lock_guard held(m_Lock);
    m_MeetingAuthentication = std::pair{hostNoPseudoRouter, joinerNoPseudoRouter};
}

std::vector<std::size_t> FakeRouter::PseudoRoutedHosts() const
{
    std::vector<std::size_t> hosts;
    std::lock_guard held(m_Lock);
    for (const auto& [key, meeting] : m_Meetings)
        if (meeting.routing == MeetingRouting::ByHost && meeting.host && !m_Ended.at(*meeting.host))
            hosts.push_back(*meeting.host);
    return hosts;
}

// Asks the host to give the meeting to the router. False unless this link is the host and routes
// the meeting at this moment, so a second call during a hand-over changes nothing.
bool FakeRouter::HandOverMeeting(std::size_t host)
{
    std::shared_ptr<Link> link;
    std::vector<std::string> notes;
    MeetingNote meetingNote;
    rdhelper::BCommand handOver(kMeetingCommit, kMeetingClass);
    handOver.SetParamU32(kParamStep, kStepHandOver);
    {
        std::lock_guard held(m_Lock);
        Meeting* const meeting = MeetingOf(host);
        if (!meeting || meeting->routing != MeetingRouting::ByHost || meeting->host != host || m_Ended.at(host))
            return false;
        // Set before the request leaves, so that a quick answer already finds the hand-over under
        // way. From here on the pair's other meeting commands wait in meeting.held.
        meeting->routing = MeetingRouting::HandingOver;
        meeting->handOver.clear();
        link = m_Links.at(host);
        NoteMeeting("meeting: link " + std::to_string(host) + " is asked to hand its meeting over");
        notes.swap(m_MeetingNotes);
        meetingNote = m_MeetingNote;
    }
    if (meetingNote)
        for (const std::string& note : notes)
            meetingNote(note);
    const rdhelper::ByteArrayTuple bytes = handOver.Serialize();
    link->Send(rdhelper::CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length));
    return true;
}

// Being routed by the router is not enough, as that also holds for a meeting whose host never
// routed it; the recorded pieces show that a hand-over took place.
bool FakeRouter::WaitForHandOver(std::size_t host)
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, kWaitLimit, [&] {
        const Meeting* const meeting = MeetingOf(host);
        return meeting && meeting->routing == MeetingRouting::ByRouter && !meeting->handOver.empty();
    });
}

std::vector<rdhelper::BCommand> FakeRouter::HandOverOf(std::size_t host) const
{
    std::lock_guard held(m_Lock);
    const Meeting* const meeting = MeetingOf(host);
    return meeting ? meeting->handOver : std::vector<rdhelper::BCommand>();
}

std::vector<std::size_t> FakeRouter::AuthenticatedJoiners() const
{
    std::vector<std::size_t> joiners;
    std::lock_guard held(m_Lock);
    for (const auto& [key, meeting] : m_Meetings)
        if (meeting.host)
            if (const auto partner = m_Partners.find(*meeting.host); partner != m_Partners.end())
                joiners.push_back(partner->second);
    return joiners;
}

std::vector<std::size_t> FakeRouter::MeetingPairLinks() const
{
    std::vector<std::size_t> links;
    std::lock_guard held(m_Lock);
    for (const auto& [first, second] : m_MeetingPairs)
        for (const std::size_t link : {first, second})
            if (!m_Ended.at(link))
                links.push_back(link);
    return links;
}

// From now on the router answers this link's bandwidth tests itself, with the given capacity as
// the result. False when the link has no partner or has ended. The commands are sent after the
// lock is released.
bool FakeRouter::ReportCapacity(std::size_t link, uint32_t kbits)
{
    Sends sends;
    {
        std::lock_guard held(m_Lock);
        const auto partner = m_Partners.find(link);
        if (partner == m_Partners.end() || m_Ended.at(link))
            return false;
        m_ReportedCapacity[link] = kbits;
        // A first probe of the router's own: the link answers nothing, but sets its tests going.
        rdhelper::BandwidthProbeRecord probe;
        probe.testId = rdhelper::BandwidthProbeRecord::TestIdCapacity;
        probe.phase = rdhelper::BandwidthProbeRecord::PhaseFirst;
        sends.emplace_back(m_Links.at(link), probe.ToCommand());
        // A link that has measured already takes the new figure at once.
        SendCapacityResults(link, partner->second, sends);
    }
    for (const auto& [to, command] : sends)
        to->Send(command);
    return true;
}

// Sends the link one record: the partner's client ID, or 0 if it has not identified itself, with
// the reported capacity. The link needs its entry in m_ReportedCapacity, which ReportCapacity has
// just made and RouteSessionCommand has checked.
void FakeRouter::SendCapacityResults(std::size_t index, std::size_t partner, Sends& sends)
{
    const auto partnerId = m_LinkIds.find(partner);
    constexpr uint8_t kRouterResultsType = 9;
    constexpr uint8_t kClassMeetingAuthentication = 8;
    constexpr uint8_t kParamCapacityResults = 100;
    constexpr uint32_t kReliability = 3;
    rdhelper::BCommand results(kRouterResultsType, kClassMeetingAuthentication);
    const std::vector<rdhelper::ClientBandwidthResult> records{
        {partnerId != m_LinkIds.end() ? partnerId->second : 0u,
         {uint32_t(rdhelper::BandwidthProbeRecord::TestIdCapacity), m_ReportedCapacity.at(index), kReliability}}};
    results.AddParamVector(kParamCapacityResults, records, rdhelper::TestResultRecordToBytes);
    SendAuthentication(index, results, sends);
}

// Answers a probe in the partner's place. A round-trip probe comes straight back marked as a
// reply; of a capacity burst just the last probe is answered, followed by the results. Replies,
// probes of other tests and records that are too short get nothing.
void FakeRouter::AnswerBandwidthTest(std::size_t index, std::size_t partner, const rdhelper::CCommand& command,
                                     Sends& sends)
{
    if (command.GetLength() < rdhelper::BandwidthProbeRecord::Size)
        return;
    const auto probe = rdhelper::BandwidthProbeRecord::Read(command.GetData());
    if (probe.reply)
        return;
    rdhelper::BandwidthProbeRecord reply = probe;
    reply.reply = 1;
    if (probe.testId == rdhelper::BandwidthProbeRecord::TestIdCapacity) {
        if (!(probe.phase & rdhelper::BandwidthProbeRecord::PhaseLast))
            return;
        // About a gigabit a second for a burst of 20 probes of 1400 bytes: ample, and small
        // enough that the link's sum of samples stays in range.
        reply.phase = 0;
        // The figure behind this: 20 times 1400 bytes are 224,000 bits, and in 200 microseconds
        // that makes 1.12 gigabits a second.
        reply.elapsedMicroseconds = 200;
    } else if (probe.testId != rdhelper::BandwidthProbeRecord::TestIdRoundTrip) {
        return;
    }
    sends.emplace_back(m_Links.at(index), reply.ToCommand());
    if (probe.testId == rdhelper::BandwidthProbeRecord::TestIdCapacity)
        SendCapacityResults(index, partner, sends);
}

bool FakeRouter::SendConferenceInfo(std::size_t to, const rdhelper::BCommand& info)
{
    Sends sends;
    {
        std::lock_guard held(m_Lock);
        if (m_Partners.find(to) == m_Partners.end() || m_Ended.at(to))
            return false;
        SendAuthentication(to, info, sends);
    }
    for (const auto& [link, relayed] : sends)
        link->Send(relayed);
    return true;
}

// Runs the command through the same handling as one received from that link, so the state of the
// meeting decides whether it is relayed, held or routed. It does not appear among the received
// commands.
bool FakeRouter::InjectMeetingCommand(std::size_t from, const rdhelper::BCommand& command)
{
    Sends sends;
    std::vector<std::string> notes;
    MeetingNote meetingNote;
    {
        std::lock_guard held(m_Lock);
        const auto partner = m_Partners.find(from);
        if (partner == m_Partners.end() || m_Ended.at(from))
            return false;
        NoteMeeting("meeting: a command of type " + std::to_string(command.GetType()) + " as if from link " +
                    std::to_string(from));
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        ServeMeetingCommand(from, partner->second,
                            rdhelper::CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length), sends);
        notes.swap(m_MeetingNotes);
        meetingNote = m_MeetingNote;
    }
    if (meetingNote)
        for (const std::string& note : notes)
            meetingNote(note);
    for (const auto& [to, relayed] : sends)
        to->Send(relayed);
    return true;
}

std::vector<std::size_t> FakeRouter::SubscribersOf(std::size_t index, uint32_t stream) const
{
    std::vector<std::size_t> links;
    std::lock_guard held(m_Lock);
    if (const Meeting* const meeting = MeetingOf(index))
        for (const auto& [id, link] : meeting->subscriptions)
            if (id == stream)
                links.push_back(link);
    return links;
}

// Admits a participant and brings the link up to date. Example: A has joined and owns
// auto-subscribed stream 1; when B joins, B gets A's join, both get B's join, B gets the
// announcement of stream 1, and both learn that B subscribed to it. A link that joins again under
// the same ID just has its new join stored and sent round; another ID is dropped.
void FakeRouter::JoinMeeting(Meeting& meeting, std::size_t index, const rdhelper::BCommand& join, Sends& sends)
{
    const rdhelper::CParticipant participant(join);
    if (!participant.HasValidId()) {
        NoteMeeting("meeting: link " + std::to_string(index) + " joined without a participant");
        return;
    }
    const rdhelper::ParticipantIdentifier id = participant.GetId();
    const auto known = meeting.joined.find(index);
    if (known != meeting.joined.end() && known->second != id) {
        NoteMeeting("meeting: link " + std::to_string(index) + " joined again as another participant, dropped");
        return;
    }
    const bool first = known == meeting.joined.end();
    // Sent before the newcomer's own join is stored, so the list holds the others alone and the
    // newcomer gets its own join once, from SendToJoined.
    if (first)
        for (const auto& [link, other] : meeting.joins)
            SendMeetingCommand(index, other, sends);
    meeting.joined[index] = id;
    meeting.joins.insert_or_assign(index, join);
    NoteMeeting("meeting: link " + std::to_string(index) + " joined as " + ParticipantText(id));
    SendToJoined(meeting, join, sends);
    if (!first)
        return;
    for (const MeetingStream& stream : meeting.streams)
        if (stream.owner != index && (!stream.target || *stream.target == id))
            SendMeetingCommand(index, stream.announcement, sends);
    // A second pass, so that the newcomer knows all the streams it may see before the first
    // subscription refers to one.
    for (const MeetingStream& stream : meeting.streams)
        if (stream.owner != index && (!stream.target || *stream.target == id) &&
            !WaitsForSubscribers(stream.announcement))
            Subscribe(meeting, stream, index, sends);
}

// Applies the rule a test set for this type of stream: refused with an error, left unanswered, or
// answered late; without a rule the stream is added at once. The refusal repeats the request
// number so that the sender can match it.
void FakeRouter::RegisterMeetingStream(Meeting& meeting, std::size_t index, const rdhelper::BCommand& registration,
                                       Sends& sends)
{
    const uint32_t type = registration.GetParamU32(100).value;
    const uint32_t request = registration.GetParamU32(kParamRequest).value;
    const std::string what = "meeting: link " + std::to_string(index) + " registration of type " +
                             std::to_string(type) + " for request " + std::to_string(request);
    const auto rule = m_StreamAnswers.find(type);
    if (rule != m_StreamAnswers.end() && rule->second == StreamAnswer::Refused) {
        rdhelper::BCommand refusal(kMeetingRegistration, kMeetingClass);
        refusal.SetParamBuffer(kParamSource, meeting.joined.at(index).ToBuffer());
        refusal.SetParamU32(kParamAnswered, request);
        refusal.SetParamU32(100, type);
        refusal.SetParamU32(kParamError, kStreamRefused);
        NoteMeeting(what + " refused");
        SendMeetingCommand(index, refusal, sends);
        return;
    }
    if (rule != m_StreamAnswers.end() && rule->second == StreamAnswer::Dropped) {
        NoteMeeting(what + " not answered");
        return;
    }
    // Late holds for a link's first such registration in the meeting, as the insert succeeds once.
    // Requests 1 and 2 are thus answered as 2, then 1, and request 2 gets the lower stream ID.
    // Until the link registers another stream that is added, request 1 stays unanswered.
    if (rule != m_StreamAnswers.end() && rule->second == StreamAnswer::Late && meeting.tookLate.insert(index).second) {
        NoteMeeting(what + " answered after the link's next one");
        meeting.lateRegistrations.emplace(index, registration);
        return;
    }
    AddMeetingStream(meeting, index, registration, sends);
    if (const auto late = meeting.lateRegistrations.find(index); late != meeting.lateRegistrations.end()) {
        // Copied out before the entry is erased, because AddMeetingStream needs the registration
        // afterwards.
        const rdhelper::BCommand held = late->second;
        meeting.lateRegistrations.erase(late);
        AddMeetingStream(meeting, index, held, sends);
    }
}

// Gives the stream its number, announces it and subscribes those who take it without asking. A
// target in the registration makes it private to that participant and its owner. Above the limit
// of streams the registration is dropped without an answer.
void FakeRouter::AddMeetingStream(Meeting& meeting, std::size_t index, const rdhelper::BCommand& registration,
                                  Sends& sends)
{
    if (meeting.streams.size() >= kMaxMeetingStreams) {
        NoteMeeting("meeting: link " + std::to_string(index) + " registers more than " +
                    std::to_string(kMaxMeetingStreams) + " streams, dropped");
        return;
    }
    MeetingStream stream;
    stream.id = meeting.nextStreamId++;
    stream.owner = index;
    if (registration.HasParam(kParamTarget))
        stream.target = rdhelper::ParticipantIdentifier::FromBuffer(registration.GetParam(kParamTarget));
    rdhelper::BCommand& announcement = stream.announcement;
    announcement = rdhelper::BCommand(kMeetingRegistration, kMeetingClass);
    announcement.SetParamBuffer(kParamSource, meeting.joined.at(index).ToBuffer());
    announcement.SetParamU32(kParamStreamId, stream.id);
    // Tells the owner which of its requests this is. It stays in the stored announcement, so
    // participants who join later receive it too.
    announcement.SetParamU32(kParamAnswered, registration.GetParamU32(kParamRequest).value);
    for (const uint8_t property : kAnnouncedProperties)
        if (registration.HasParam(property))
            announcement.SetParamBuffer(property, registration.GetParam(property));
    announcement.SetParamU32(kParamError, 0);
    NoteMeeting("meeting: link " + std::to_string(index) + " registered stream " + std::to_string(stream.id) +
                " of type " + std::to_string(registration.GetParamU32(100).value) + " for request " +
                std::to_string(registration.GetParamU32(kParamRequest).value));
    // The owner gets the announcement as well and learns the stream's number from it. Announced
    // before the subscriptions, so that nobody hears of a subscription to a stream still unknown
    // to them.
    SendAboutStream(meeting, stream, announcement, sends);
    meeting.streams.push_back(stream);
    if (WaitsForSubscribers(stream.announcement))
        return;
    for (const auto& [link, participant] : meeting.joined)
        if (link != index && (!stream.target || *stream.target == participant))
            Subscribe(meeting, stream, link, sends);
}

// Enters a subscription and announces it; one that exists already causes no second announcement.
// The subscriber has to be among the joined, and stands as both source and target of the command.
void FakeRouter::Subscribe(Meeting& meeting, const MeetingStream& stream, std::size_t subscriber, Sends& sends)
{
    if (!meeting.subscriptions.insert({stream.id, subscriber}).second)
        return;
    const rdhelper::ParticipantIdentifier participant = meeting.joined.at(subscriber);
    rdhelper::BCommand subscription(kMeetingSubscription, kMeetingClass);
    subscription.SetParamBuffer(kParamSource, participant.ToBuffer());
    subscription.SetParamBuffer(kParamTarget, participant.ToBuffer());
    subscription.SetParamU32(kParamStreamId, stream.id);
    subscription.SetParamU8(kParamSubscribed, 1);
    subscription.SetParamU32(kParamError, 0);
    NoteMeeting("meeting: " + ParticipantText(participant) + " subscribed to stream " + std::to_string(stream.id));
    SendAboutStream(meeting, stream, subscription, sends);
}

void FakeRouter::SendAboutStream(const Meeting& meeting, const MeetingStream& stream, const rdhelper::BCommand& command,
                                 Sends& sends)
{
    // A stream to one participant is that participant's alone: only its owner and its target
    // learn of it.
    for (const auto& [link, participant] : meeting.joined)
        if (!stream.target || link == stream.owner || *stream.target == participant)
            SendMeetingCommand(link, command, sends);
}

// Called when a TCP link has ended. The partner is broken after the lock is released, because a
// tunnel partner reports its end through MarkEnded, which takes the lock. When Serve then sees the
// partner's end it calls this again, finds the first link ended, and the chain stops.
void FakeRouter::EndPartnerOf(std::size_t index)
{
    std::shared_ptr<Link> partner;
    {
        std::lock_guard held(m_Lock);
        const auto found = m_Partners.find(index);
        if (found == m_Partners.end() || m_Ended.at(found->second))
            return;
        partner = m_Links.at(found->second);
    }
    partner->Break();
}

} // namespace rdtest
