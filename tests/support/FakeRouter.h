// A router of our own for tests of the keep-alive transport: it accepts carriers over TCP on
// 127.0.0.1 (a port the system picks), reads their command stream with the product's parser,
// records every command and answers by type from a table of answers. Told to, it listens on an
// address and port of the caller's choosing instead. By default it identifies
// itself in answer to CMD_IDENTIFY, answers a router ping with a pong and a keep-alive beep with a
// beep; a test can replace or remove any answer (StaySilent removes them all), answer reconnect
// requests with a result of its choosing, send on a link itself and break a link. It speaks unnumbered (V1) frames and announces no numbering, so a
// client stays unnumbered towards it. Its own thread serves the sockets; every wait has a limit.
// Once told to, it also serves the HTTP tunnel on a port of its own, on the same address, with the
// product's incoming tunnel connections: each tunnel session is a link like a TCP one, its POSTed
// commands recorded and answered from the same table, its answers queued for the client's GETs.
// While the tunnel is served the router owns the process's incoming-session hook, so it does not
// mix with other tunnel servers of the tests. Told to, it relays router commands between the
// client IDs its links identified with, unchanged, and answers one for an ID it does not know with a no-route
// record when the command asks for one. It delivers partners' connection requests, route
// requests and any other command to a client it knows by ID.
// Told to serve sessions, it also takes session carriers: a link whose first command after its
// CMD_IDENTIFY is CMD_REQUESTCONNECT is an active session, which waits while the router delivers
// the request, with the IDs swapped and the router's address, to the target client's keep-alive
// link; a link that then sends CMD_CONNECTTOWAITINGTHREAD with those 48 bytes is paired with it.
// The router keeps a session link's identification for its partner and answers every other link's
// once the link's next command shows it is none. Paired links are spliced: each one's
// identification goes to the other, and every further command either sends (what the active one
// sent while it waited first) is relayed unchanged, keep-alive beeps aside, which stay on their hop;
// when one link ends, the router ends the other. Two active links whose requests name no partner
// and are of the instant-support kind (the caller's and the provider's of a support code) are
// spliced with each other, the earlier as the active one.
// Told to serve meetings, it also plays the meeting router of every spliced session: it keeps the
// CMD_MEETING_CONTROL of the two links to itself, takes each side's join (its participant) and
// answers it to both sides, with the participants and streams already there for a late joiner;
// answers a stream registration with its announcement (a stream ID of its own, the source
// participant, the request answered and the registration's properties) to both sides and
// subscribes the other side's participant to the stream (a stream to one is announced to its
// owner and its target alone, and only the target is subscribed: a subscription to it is dropped);
// passes removals and subscription changes on to both sides (a change of another participant's
// subscription only from an organizer, a presenter or, in a spliced pair, the stream's owner;
// anyone else's is dropped), a command to a participant to that
// participant's side and any other meeting command to the other side. A session holds at most
// kMaxMeetingStreams streams. A side's congestion notice goes on to its partner, whose sender
// slows down by it; the router sends the routing network's congestion signal on a link when told to. Serving meetings, it also takes the
// meeting sessions that both participants open with CMD_REQUESTCONNECT of a meeting kind (byte
// 43: 2, or 3 with a session mode) to the meeting's number: the second one is spliced with the
// first, and the pair is then a spliced session like any other.
// Told to drop a side of a spliced session, it holds what either side sends and tells the other
// side that its partner reconnects; once the side is back, the other side hears the connection
// restored and the held commands go on in order.
// Told to hand buddy commands to an account server, it passes every CMD_BUDDY and
// CMD_BUDDY_ENCRYPTED that a client sends (router pings aside), routing prefix and all, to the link
// that identified with the server's ID; what that link sends of the two types goes, without its
// routing prefix, to the client whose ID the prefix names first.
// Told to serve UDP links (FakeRouterUdp), it answers CMD_REQUEST_UDP_TO_ROUTER on a link with a
// UDP endpoint of its own and, once the link is up, takes the client's commands over UDP as if
// they came on the link: whatever it relays to a client whose UDP link carries goes down that
// link, whichever path the sender chose, and over the client's link otherwise.
// Told to authenticate meetings, it sends each side of a meeting pair, once spliced, the
// authentication result (class 8 type 2, result 3) with parameter 107 as told for the host (the
// side that waited) and for the joiner; the sides of such a pair do not hear each other's
// identification. A host told that a pseudo router may run routes the
// pair's meeting itself: the router passes the pair's meeting commands between them unchanged,
// noting where each join came from. Told to hand such a meeting over, it sends the host the
// hand-over (type 7, step 1), records what the host sends of it in order (step 2, participants,
// streams, subscriptions, step 3), holds the other meeting commands meanwhile, then routes the
// meeting itself from what it recorded, answers step 4 and serves the held commands. A test may
// have it take a meeting command as if one side had sent it. Routing a
// meeting itself, it names the sender as the source of every command it relays, and passes one
// addressed to every participant to all the others.
// Told to admit meetings, it holds meetings of any number of participants in place of pairs. A
// link asking for a meeting number with session mode (kind 3) is that meeting's organizer and
// hears at once that it is in (result 3 without a key; a second organizer of a meeting that has
// one hears result 7). A link asking with kind 2 is a joiner: the router challenges it (class 8
// type 4) and checks its proof (type 5) against the meeting password, salt and the client ID of
// its identification with PBKDF2 of its own; a wrong proof is challenged again until the joiner
// has failed the set number of times, when the router ends its link with reason 17 and refuses
// that client ID from then on before any challenge. A right proof has the organizer asked to
// authenticate the joiner (type 1, state 2, with the joiner's session ID, client ID and
// capabilities); the organizer's result goes to the joiner its parameter 101 names, with the
// organizer's client ID, and a positive one makes the joiner a member. Members' meeting commands
// are routed among all members; a stream packet goes to the stream's subscribers; directed data
// go by their target (see RouteDirectedData). When the organizer's link ends the meeting ends: the
// other links go and the meeting's statistics go to the account server's link. Identifications
// never pass between the links of such meetings. Told to, the UDP side serves one client's
// session links only, asking each of them to start its UDP link once admitted.
#pragma once

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/ParticipantIdentifier.h"
#include "transport/CommandStreamParser.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rdtest {

class FakeRouterUdp;

class FakeRouter {
public:
    static constexpr uint32_t kRouterClientId = 900000001;
    // What the router announces of itself: it takes router commands.
    static constexpr uint32_t kRouterFlags = 0x10;
    // The acknowledgement record of a router command: router control, type 1.
    static constexpr uint8_t kRouterControlClass = 11;
    static constexpr uint8_t kRouterAckType = 1;
    static constexpr std::chrono::seconds kWaitLimit{20};

    // One accepted carrier connection, or one tunnel session. Send and Break are safe from any thread.
    class Link : public std::enable_shared_from_this<Link> {
    public:
        // Where a tunnel link's frames go and how it is ended; made by the tunnel side.
        class TunnelEnd {
        public:
            virtual ~TunnelEnd() = default;
            virtual void Queue(const std::vector<uint8_t>& frame) = 0;
            virtual void End() = 0;
        };

        explicit Link(int fd) : m_fd(fd) {}
        explicit Link(std::shared_ptr<TunnelEnd> tunnel) : m_fd(-1), m_Tunnel(std::move(tunnel)) {}
        ~Link();
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;

        void Send(const rdhelper::CCommand& command);
        // Acknowledges the numbered commands up to `number` the client sent on this link, as a
        // router does for each hop: the client keeps each numbered command until it is.
        void SendAck(uint32_t number);
        // Ends the connection from the router's side.
        void Break();
        bool IsOpen() const;
        bool IsTunnel() const { return m_Tunnel != nullptr; }
        // -1 for a tunnel link.
        int Fd() const { return m_fd; }

        // The frames a reading thread writes while it parses one receive go out together once
        // it is parsed, as a router's buffered socket does; a write from elsewhere sends what is
        // pending first, so each link's order stays the order of its writes.
        class Batch {
        public:
            Batch();
            ~Batch();
            Batch(const Batch&) = delete;
            Batch& operator=(const Batch&) = delete;

        private:
            friend class Link;
            std::vector<std::shared_ptr<Link>> m_Links;
            Batch* m_Outer;
        };

    private:
        friend class FakeRouter;
        void Write(const std::vector<uint8_t>& frame);
        // Under m_Lock.
        void SendLocked(const uint8_t* bytes, std::size_t count);
        void Flush();
        mutable std::mutex m_Lock;
        std::vector<uint8_t> m_Pending;
        // Its index among the router's links, set when it is added.
        std::size_t m_Index = 0;
        int m_fd;
        bool m_Broken = false;
        const std::shared_ptr<TunnelEnd> m_Tunnel;
        // A tunnel's bytes arrive on the strands of its several connections.
        std::mutex m_ParseLock;
        rdasiolib::CommandStreamParser m_Parser;
    };

    struct Received {
        std::size_t link = 0;
        uint16_t type = 0;
        std::string payload;
        // Came over the link's UDP carrier.
        bool overUdp = false;
    };

    // Runs on the router's thread for each command of its type.
    using Answer = std::function<void(Link& link, const rdhelper::CCommand& command)>;
    // Runs on the router's thread for every command it records, before its answer.
    using Observer = std::function<void(std::size_t link, const rdhelper::CCommand& command)>;

    FakeRouter() : FakeRouter("127.0.0.1", 0, false) {}
    // Listens on that IPv4 address and port (0: one the system picks), with SO_REUSEADDR: a
    // router started again on the port of one before it gets the port back while that one's
    // connections still linger.
    FakeRouter(const std::string& host, uint16_t port) : FakeRouter(host, port, true) {}
    ~FakeRouter();
    FakeRouter(const FakeRouter&) = delete;
    FakeRouter& operator=(const FakeRouter&) = delete;

    uint16_t Port() const { return m_Port; }
    // Starts serving the HTTP tunnel on the router's address (once) at that port, or at one the
    // system picks, and returns its port; throws when it cannot listen there.
    uint16_t ServeTunnel(uint16_t port = 0);

    // An empty answer leaves that type unanswered.
    void SetAnswer(uint16_t type, Answer answer);
    // Answers every request to reattach a session with that result (1 reattached, 2 refused).
    void AnswerReconnects(uint16_t result);
    void StaySilent();
    void Observe(Observer observer);
    // Relays CMD_ROUTERCMD between identified links (a link's ID is the one its CMD_IDENTIFY gave).
    void RelayRouterCommands();
    // A service of the routing network at an ID of its own (the certificate provider, the time
    // server): its answer to a router command's record, or none for "not handled".
    using ServiceAnswer =
        std::function<std::optional<rdhelper::BCommand>(uint32_t senderId, const rdhelper::BCommand& record)>;
    // Router commands to `id` go to the service (relaying starts if it has not), and its answer
    // goes back as the acknowledgement of `id`.
    void ServeID(uint32_t id, ServiceAnswer answer);
    // The client ID a link identified with, 0 before that.
    uint32_t LinkClientId(std::size_t index) const;
    // Waits until a link identified with that ID; true when one did.
    bool WaitForClient(uint32_t clientId);
    // The no-route answer a router sends back for a router command it cannot deliver.
    static rdhelper::CCommand NoRouteFor(const rdhelper::CCommand& routerCommand);

    // The router's answers, for tests that put them back or send them at a time of their choosing.
    static rdhelper::CCommand IdentifyCommand();
    // A pong to a ping (the buddy record behind the 24-byte routing prefix), or none when the
    // command is no router ping.
    static std::optional<rdhelper::CCommand> PongFor(const rdhelper::CCommand& ping);
    // The ping record inside a CMD_BUDDY the client sent, or none.
    static std::optional<rdhelper::BCommand> PingIn(const rdhelper::CCommand& buddy);

    // What the router delivers to a client: a partner's connection request (48 bytes, the
    // address zero-padded and cut to its field) and a plain route request.
    static rdhelper::CCommand RequestConnectCommand(uint32_t sourceClientId, uint32_t remoteClientId,
                                                    const std::string& routerAddress, uint32_t actionValue);
    static rdhelper::CCommand RouteRequestCommand(const rdhelper::BCommand& request);
    // Sends any command (a buddy command, say) on the link that identified with that ID, once it
    // has; false when none did in time.
    bool SendToClient(uint32_t clientId, const rdhelper::CCommand& command);

    // The account server's link identifies with this ID.
    static constexpr uint32_t kAccountServerId = 16;
    // Hands the clients' buddy commands to the link of that ID, and its buddy commands to the
    // clients, from now on.
    void HandBuddyCommandsTo(uint32_t serverId);

    // A supporter's call for a support code that the servers let through: the next caller of the
    // instant-support kind that finds nobody waiting (or one that already waits so) has
    // `announce` run, outside the router's lock, which brings the code's provider to meet it.
    void ExpectInstantSupportCaller(std::function<void()> announce);

    // Serves sessions from now on; the delivered requests name routerAddress (its own listening
    // address when empty).
    void ServeSessions(const std::string& routerAddress = "");
    // Waits until that many pairs of links were spliced; true when they were.
    bool WaitForSplices(std::size_t count = 1);
    // The identifications relayed between spliced links lose these bits of their capability
    // flags, as through a router in front of partners of an older version.
    void ClearCapabilities(uint32_t mask);
    // The spliced partner link of a link, if any.
    std::optional<std::size_t> PartnerOf(std::size_t index) const;

    // Serves the clients' UDP links to the router from now on (once; the seed drives the
    // impairment of every link's datagrams) and returns its UDP side for control.
    FakeRouterUdp& ServeUdp(uint64_t seed = 1);
    // None before ServeUdp.
    std::shared_ptr<FakeRouterUdp> Udp() const;
    // Asks the client of the link to start a UDP link to the router; false when it cannot.
    bool InitUdpLink(std::size_t index);

    // From now on a spliced link's stream packets are relayed at no more than this many bytes a
    // second: the router reads nothing more from that link until the bytes' time is up, so the
    // sender is held back as by a slow network. 0 relays them as fast as they come.
    void PaceStreamPackets(uint64_t bytesPerSecond);

    // The meeting router of spliced sessions, from now on.
    static constexpr std::size_t kMaxMeetingStreams = 64;
    void ServeMeetings();
    // One line of text for each step of the meeting router's work, on the router's thread.
    using MeetingNote = std::function<void(const std::string& note)>;
    void ObserveMeetings(MeetingNote note);
    // The routing network's congestion signal (on or off) on the link; false when there is none.
    bool SendCongestion(std::size_t index, bool congested);
    // The links spliced into sessions that have not ended.
    std::vector<std::size_t> SessionLinks() const;
    // Of those, the ones that answered their partner's connection request.
    std::vector<std::size_t> AnsweringSessionLinks() const;
    // Of those, the ones that asked their partner for the session.
    std::vector<std::size_t> CallingSessionLinks() const;
    // Drops the link's side of its session or brings it back; false when the link has no partner
    // or is already so.
    bool DropSessionSide(std::size_t index, bool dropped);
    // Stops relaying the data of the link's session, or relays it again: while stopped, the stream
    // packets (CMD_DATA_STREAM) that either side sends are discarded, one meeting note each, while
    // the links stay open and every other command goes on as before. False when the link has no
    // partner, has ended or is already so.
    bool StopRelayingData(std::size_t index, bool stopped);
    // From now on this many packets in a hundred of the stream packets on that stream ID that
    // spliced links send are dropped, spread evenly (every twentieth at 5), the others relayed
    // unchanged: their packet IDs stay as sent, so the receiving side misses the dropped ones as
    // over a lossy network. 0 relays them all again.
    void DropStreamPackets(uint32_t streamId, uint32_t perHundred);
    // What each spliced link sent of each stream: packets sent (relayed or not) and dropped.
    struct StreamPacketCount {
        std::size_t link = 0;
        uint32_t streamId = 0;
        uint64_t sent = 0;
        uint64_t dropped = 0;
    };
    // Counted from the start, by link and stream ID.
    std::vector<StreamPacketCount> StreamPacketCounts() const;
    // Holds what the link sends to its partner, or sends on what it held, in order, and relays it
    // again: the other direction goes on as before, the links stay open and neither side hears of
    // it. An end-to-end protected session cannot lose a command on the way, so holding its one
    // direction is how a partner falls silent without a gap. False when the link has no partner,
    // has ended or is already so.
    bool HoldSessionSide(std::size_t index, bool held);
    // The stream IDs the meeting router handed out to the link's participant, in order.
    std::vector<uint32_t> StreamsOf(std::size_t index) const;
    // The participant a link joined its meeting as; none before its join.
    std::optional<rdhelper::ParticipantIdentifier> ParticipantOf(std::size_t index) const;

    // Meetings spliced from now on hear their authentication result: parameter 107 (true: no
    // pseudo router ran on the organizer's side) for the host's link and for the joiner's. With
    // hostNoPseudoRouter false the host's pseudo router routes the meeting until it is handed over.
    void AuthenticateMeetings(bool hostNoPseudoRouter, bool joinerNoPseudoRouter = true);
    // The host links of meetings their host routes, not yet handed over.
    std::vector<std::size_t> PseudoRoutedHosts() const;
    // Sends the hand-over to the host of the meeting that host link routes; false when it routes none.
    bool HandOverMeeting(std::size_t host);
    // Waits until the host's hand-over ended with step 3; true when it did.
    bool WaitForHandOver(std::size_t host);
    // What the host sent of its hand-over, in order; empty before one.
    std::vector<rdhelper::BCommand> HandOverOf(std::size_t host) const;
    // The joiner links of the meetings the router authenticated.
    std::vector<std::size_t> AuthenticatedJoiners() const;
    // A meeting command served as if the link had sent it (a forgery of that side's); false when
    // the link is in no meeting pair.
    bool InjectMeetingCommand(std::size_t from, const rdhelper::BCommand& command);
    // Sends the link a meeting's conference information on the meeting-authentication channel
    // (class 8, type 7: the mode in 100, the phone numbers in 101, the texts in 102 and 103) as the
    // meeting's router does when the organizer changes it; false when the link is in no meeting pair.
    bool SendConferenceInfo(std::size_t to, const rdhelper::BCommand& info);
    // Both links of every spliced meeting pair, the one that waited first; ended links left out.
    std::vector<std::size_t> MeetingPairLinks() const;
    // From now on the router measures each spliced session link's capacity towards it as ample and
    // reports its partner's as kbits (reliability 3) after every capacity test; a probe starts the
    // link's tests. False when the link is not spliced.
    bool ReportCapacity(std::size_t link, uint32_t kbits);
    // The subscribed links of the stream in the router's meeting of that link, in link order.
    std::vector<std::size_t> SubscribersOf(std::size_t index, uint32_t stream) const;

    // How meetings are admitted: the password and salt proofs are checked against and the failed
    // proofs a joiner has before its link ends and its client ID is blocked (0: no limit).
    struct Admission {
        std::wstring password;
        uint32_t salt = 0;
        uint32_t attempts = 3;
    };
    // Meetings asked for from now on are admitted so.
    void AdmitMeetings(Admission admission);
    // How the meeting router answers a link's registrations of one stream type from now on: with
    // an error to that link alone (no stream is made), not at all, or the first one of each link
    // only once the link's next registration is answered (its answers out of order).
    enum class StreamAnswer { Refused, Dropped, Late };
    void AnswerStreamRegistrations(uint32_t type, StreamAnswer answer);
    // The proof the router expects: PBKDF2-HMAC-SHA-1 (1000 rounds, 32 bytes) over the password
    // as UTF-16LE with the SHA-1 of the salt, over that with the SHA-1 of the client ID, over that
    // with the SHA-1 of the challenge (each a little-endian u32).
    static std::array<uint8_t, 32> AdmissionProof(const std::wstring& password, uint32_t salt, uint32_t clientId,
                                                   uint32_t challenge);
    // The session ID the router gives a link in admitted meetings.
    static constexpr uint64_t kSessionIdBase = 0x5253000000000000ull;
    static uint64_t SessionIdOf(std::size_t link) { return kSessionIdBase + link + 1; }
    // The client IDs refused for their failed proofs.
    std::vector<uint32_t> BlockedClients() const;
    // The member links of the admitted meeting of that number, the organizer's included.
    std::vector<std::size_t> MembersOf(uint32_t meeting) const;
    // The member links of every admitted meeting.
    std::vector<std::size_t> MemberLinks() const;
    // The statistics of the admitted meetings that ended, as sent.
    std::vector<rdhelper::BCommand> MeetingReports() const;
    // Waits until that many meetings reported; true when they did.
    bool WaitForMeetingReports(std::size_t count);
    // Only the session links of that client get UDP from now on.
    void UdpForClientOnly(uint32_t clientId);

    // Waits until that many links were accepted (or the limit passed) and returns one.
    Link* WaitForLink(std::size_t index = 0);
    // Waits until `count` commands of that type (0: of any type) have arrived; true when they did.
    bool WaitForCommands(std::size_t count, uint16_t type = 0);
    // Waits until the client ended the link (a tunnel link: its carrier here ended, or Break).
    bool WaitForLinkEnd(std::size_t index = 0);
    std::vector<Received> Commands() const;
    std::vector<Received> CommandsOf(uint16_t type) const;
    // From now on the records of arriving commands keep no payload: a long run of session data
    // would otherwise keep every byte that crossed the router.
    void ForgetPayloads();

private:
    class Tunnel;

    FakeRouter(const std::string& host, uint16_t port, bool reuseAddress);

    void Serve();
    void AcceptOne();
    // False when the link ended.
    bool ReadFrom(std::size_t index);
    // Records and answers every whole command the link's parser holds.
    void ParseCommands(std::size_t index, Link& link);
    std::size_t AddLink(std::shared_ptr<Link> link);
    void Deliver(std::size_t index, const uint8_t* bytes, std::size_t count);
    void MarkEnded(std::size_t index);
    void RelayRouterCommand(const rdhelper::CCommand& command, Link& from);
    // A command the client of the link sent over its UDP carrier.
    void ReceivedOverUdp(std::size_t index, const rdhelper::CCommand& command);
    void ForgetUdp(std::size_t index);
    // The last link that identified with the ID, has not ended and is no session link; none when
    // there is none. KeepAliveLinkOf is the same under m_Lock.
    std::shared_ptr<Link> OpenLinkOf(uint32_t clientId) const;

    enum class LinkKind { Unknown, KeepAlive, Session };
    // An active session waiting for its partner: its request as it sent it.
    struct Waiting {
        std::size_t link = 0;
        uint32_t source = 0;
        uint32_t remote = 0;
        uint32_t action = 0;
        bool instantSupport = false;
        // A caller of the instant-support kind whose provider has been sent for.
        bool announced = false;
    };
    // Under m_Lock. True when the session side took the command; the table's answers are skipped.
    // What is to be sent is added to `sends`, to go out once the lock is released.
    using Sends = std::vector<std::pair<std::shared_ptr<Link>, rdhelper::CCommand>>;
    bool RouteSessionCommand(std::size_t index, const rdhelper::CCommand& command, Sends& sends);
    // Under m_Lock, as RouteSessionCommand, for the account server's buddy commands.
    bool RouteBuddyCommand(std::size_t index, const rdhelper::CCommand& command, Sends& sends);
    void Splice(std::size_t active, std::size_t passive, Sends& sends);
    // Under m_Lock: the command as it goes to a spliced partner.
    rdhelper::CCommand Relayed(const rdhelper::CCommand& command) const;
    // Counts a stream packet a spliced link sent; false when the share of its stream drops it.
    bool RelaysStreamPacket(std::size_t index, const rdhelper::CCommand& command);
    // A test packet of a link whose capacity the router reports: its replies and results.
    void AnswerBandwidthTest(std::size_t index, std::size_t partner, const rdhelper::CCommand& command, Sends& sends);
    // The router's results: the partner's capacity as reported to the link.
    void SendCapacityResults(std::size_t index, std::size_t partner, Sends& sends);
    // Under m_Lock: sends the held commands whose sides are neither dropped nor held, in order.
    void SendHeld();
    std::shared_ptr<Link> KeepAliveLinkOf(uint32_t clientId) const;
    void EndPartnerOf(std::size_t index);

    // The meeting of one spliced pair of links, under m_Lock.
    struct MeetingStream {
        uint32_t id = 0;
        std::size_t owner = 0;
        // Only this participant is subscribed, when set.
        std::optional<rdhelper::ParticipantIdentifier> target;
        rdhelper::BCommand announcement;
    };
    enum class MeetingRouting { ByRouter, ByHost, HandingOver };
    struct Meeting {
        MeetingRouting routing = MeetingRouting::ByRouter;
        // The link that waited for the meeting, when the pair was authenticated.
        std::optional<std::size_t> host;
        // While the host routed: the link each participant's join came from.
        std::map<uint64_t, std::size_t> origins;
        std::vector<rdhelper::BCommand> handOver;
        // What the pair sent during the hand-over besides it: the link and the command.
        std::vector<std::pair<std::size_t, rdhelper::CCommand>> held;
        std::map<std::size_t, rdhelper::ParticipantIdentifier> joined;
        std::map<std::size_t, rdhelper::BCommand> joins;
        std::vector<MeetingStream> streams;
        // Stream ID and subscribed link.
        std::set<std::pair<uint32_t, std::size_t>> subscriptions;
        uint32_t nextStreamId = 1;
        // A link's registration whose answer waits for that link's next one.
        std::map<std::size_t, rdhelper::BCommand> lateRegistrations;
        // The links whose late registration was taken: only the first one waits.
        std::set<std::size_t> tookLate;
    };
    // Under m_Lock, as RouteSessionCommand.
    void ServeMeetingCommand(std::size_t index, std::size_t partner, const rdhelper::CCommand& command, Sends& sends);
    void JoinMeeting(Meeting& meeting, std::size_t index, const rdhelper::BCommand& join, Sends& sends);
    void RegisterMeetingStream(Meeting& meeting, std::size_t index, const rdhelper::BCommand& registration,
                               Sends& sends);
    void AddMeetingStream(Meeting& meeting, std::size_t index, const rdhelper::BCommand& registration, Sends& sends);
    void Subscribe(Meeting& meeting, const MeetingStream& stream, std::size_t subscriber, Sends& sends);
    // Under m_Lock: one command of the host's hand-over.
    void TakeHandOver(Meeting& meeting, std::size_t index, const rdhelper::BCommand& command, Sends& sends);
    // Under m_Lock: the meeting of the pair a link belongs to, if there is one.
    Meeting* MeetingOf(std::size_t index);
    const Meeting* MeetingOf(std::size_t index) const;
    // Under m_Lock: each side of a newly spliced meeting pair hears its authentication result.
    void AuthenticateMeeting(std::size_t host, std::size_t joiner, Sends& sends);
    void SendMeetingCommand(std::size_t index, const rdhelper::BCommand& command, Sends& sends);
    void SendToJoined(const Meeting& meeting, const rdhelper::BCommand& command, Sends& sends);
    // To the joined, or of a stream to one participant to its owner and its target only.
    void SendAboutStream(const Meeting& meeting, const MeetingStream& stream, const rdhelper::BCommand& command,
                         Sends& sends);
    void NoteMeeting(std::string note);
    // Under m_Lock: a command of the routed meeting from one of its joined links.
    void RouteMeetingCommand(Meeting& meeting, std::size_t index, rdhelper::BCommand received, Sends& sends);

    // A joiner of an admitted meeting, until its result.
    struct Joiner {
        uint32_t clientId = 0;
        uint32_t capabilities = 0;
        // The challenge its next proof answers; none while it has no challenge to answer.
        std::optional<uint32_t> challenge;
        uint32_t failures = 0;
        // Its proof passed; the organizer is asked once there is one.
        bool passed = false;
        bool asked = false;
        // At a locked meeting the organizer first decides whether it may join at all.
        bool waiting = false;
    };
    // Whoever came to an admitted meeting, by client ID, for its statistics.
    struct Attendee {
        std::optional<rdhelper::ParticipantIdentifier> participant;
        uint32_t roles = 0;
        uint32_t joined = 0;
        std::optional<uint32_t> left;
        bool removed = false;
    };
    struct AdmittedMeeting {
        uint32_t number = 0;
        std::optional<std::size_t> organizer;
        std::map<std::size_t, Joiner> joiners;
        std::set<std::size_t> members;
        Meeting routing;
        std::vector<uint32_t> arrivals;
        std::map<uint32_t, Attendee> attendees;
        std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
        std::size_t peak = 0;
        uint32_t msToPeak = 0;
        // Links and streams whose packets were dropped, noted once each.
        std::set<std::pair<std::size_t, uint32_t>> strayStreams;
        // Streams and the links their packets went to, noted at the first packet.
        std::set<std::pair<uint32_t, std::size_t>> relayedStreams;
        // The organizer locked the meeting: joiners that prove the password wait for its decision.
        bool locked = false;
    };
    // Under m_Lock: a meeting request of a link while meetings are admitted.
    void AdmitLink(std::size_t index, uint32_t source, uint32_t number, uint32_t kind, Sends& sends);
    // Under m_Lock: any further command of a link of an admitted meeting.
    void ServeAdmittedLink(std::size_t index, const rdhelper::CCommand& command, Sends& sends);
    void TakeProof(AdmittedMeeting& meeting, std::size_t index, const rdhelper::BCommand& answer, Sends& sends);
    void TakeResult(AdmittedMeeting& meeting, std::size_t index, rdhelper::BCommand result, Sends& sends);
    void AskOrganizer(AdmittedMeeting& meeting, Sends& sends);
    void Challenge(AdmittedMeeting& meeting, std::size_t index, Sends& sends);
    // The link goes with reason 17 (27: the organizer of a locked meeting turned it away); its
    // client ID is blocked when told.
    void Refuse(AdmittedMeeting& meeting, std::size_t index, bool block, Sends& sends, uint16_t reason = 17);
    // The organizer's lock (admission type 12) and its decisions on who waits (type 13).
    void TakeLock(AdmittedMeeting& meeting, const rdhelper::BCommand& command, Sends& sends);
    void TakeDecision(AdmittedMeeting& meeting, const rdhelper::BCommand& command, Sends& sends);
    // Tells the organizer of a change of a joiner waiting at its locked meeting (1 added, 2 gone).
    void TellWaiting(AdmittedMeeting& meeting, const Joiner& joiner, uint32_t action, Sends& sends);
    // The participant a joiner waits as, before it has one of its own.
    static rdhelper::ParticipantIdentifier WaitingParticipant(uint32_t clientId);
    // Directed data: from the organizer to the link its target names (every member for all);
    // from a member to every other member; from a joiner not yet in to the organizer, naming the
    // joiner's session. What arrives names no session (0) but there.
    void RouteDirectedData(AdmittedMeeting& meeting, std::size_t index, const rdhelper::CCommand& command,
                           Sends& sends);
    void RouteStreamPacket(AdmittedMeeting& meeting, std::size_t index, const rdhelper::CCommand& command,
                           Sends& sends);
    void SendAuthentication(std::size_t index, const rdhelper::BCommand& command, Sends& sends);
    uint32_t MillisecondsSince(const AdmittedMeeting& meeting) const;
    // The link of an admitted meeting ended. What ends with it goes to `breaks`.
    void AdmittedLinkEnded(std::size_t index, Sends& sends, std::vector<std::shared_ptr<Link>>& breaks);
    rdhelper::BCommand MeetingReport(const AdmittedMeeting& meeting) const;
    // Ends the links of a link's admitted meeting with it, and reports that meeting when it ends.
    void EndAdmittedLink(std::size_t index);
    // Under m_Lock: a UDP link may serve the link.
    bool UdpServes(std::size_t index) const;

    int m_Listener = -1;
    int m_Wake = -1;
    uint16_t m_Port = 0;
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::shared_ptr<Link>> m_Links;
    std::vector<bool> m_Ended;
    std::map<std::size_t, uint32_t> m_LinkIds;
    std::vector<Received> m_Received;
    std::map<uint16_t, Answer> m_Answers;
    std::map<uint32_t, ServiceAnswer> m_Services;
    Observer m_Observer;
    bool m_ServeSessions = false;
    // The account server's ID; 0 while buddy commands are not handed on.
    uint32_t m_BuddyServerId = 0;
    bool m_ForgetPayloads = false;
    std::string m_Host;
    std::string m_SessionRouterAddress;
    std::map<std::size_t, LinkKind> m_Kinds;
    std::map<std::size_t, rdhelper::CCommand> m_HeldIdentify;
    std::vector<Waiting> m_Waiting;
    // Calls the servers let through, oldest first, each waiting for its caller; and the
    // announcements due, run once the lock is released.
    std::deque<std::function<void()>> m_SupportCalls;
    std::vector<std::function<void()>> m_DueAnnouncements;
    // Meeting links that wait for a second participant of their meeting (remote: its number).
    std::vector<Waiting> m_MeetingWaiting;
    // The meetings' spliced pairs: the link that waited, then the one that came.
    std::vector<std::pair<std::size_t, std::size_t>> m_MeetingPairs;
    // What a session link sent before it was paired.
    std::map<std::size_t, std::vector<rdhelper::CCommand>> m_Pending;
    std::map<std::size_t, std::size_t> m_Partners;
    std::set<std::size_t> m_Answering;
    std::set<std::size_t> m_Dropped;
    // Links whose commands to their partner are held while their partner still hears nothing.
    std::set<std::size_t> m_HeldSides;
    // What spliced links sent while one of them was dropped or held, in order: its link and the command.
    std::vector<std::pair<std::size_t, rdhelper::CCommand>> m_Held;
    // Both links of each session whose data the router stops relaying.
    std::set<std::size_t> m_DataStopped;
    // Stream ID to packets in a hundred dropped, and the packets seen since that share was set.
    std::map<uint32_t, std::pair<uint32_t, uint64_t>> m_StreamLoss;
    // By link and stream ID; at most kMaxCountedStreams of them, later ones are not counted.
    static constexpr std::size_t kMaxCountedStreams = 256;
    std::map<std::pair<std::size_t, uint32_t>, StreamPacketCount> m_StreamCounts;
    uint64_t m_StreamBytesPerSecond = 0;
    // The partner's capacity reported to each link whose capacity tests the router answers.
    std::map<std::size_t, uint32_t> m_ReportedCapacity;
    // When the router may read from a paced link again.
    std::map<std::size_t, std::chrono::steady_clock::time_point> m_PacedUntil;
    std::size_t m_Splices = 0;
    uint32_t m_ClearedCapabilities = 0;
    bool m_ServeMeetings = false;
    // Parameter 107 of the authentication results for the host and the joiner; none: no results.
    std::optional<std::pair<bool, bool>> m_MeetingAuthentication;
    // By the lower link index of the pair.
    std::map<std::size_t, Meeting> m_Meetings;
    MeetingNote m_MeetingNote;
    // Noted under m_Lock, told once it is released.
    std::vector<std::string> m_MeetingNotes;
    std::optional<Admission> m_Admission;
    std::map<uint32_t, StreamAnswer> m_StreamAnswers;
    std::map<uint32_t, AdmittedMeeting> m_Admitted;
    // The meeting number of each link of an admitted meeting.
    std::map<std::size_t, uint32_t> m_AdmittedLinks;
    std::set<uint32_t> m_Blocked;
    // The capability flags of each link's identification.
    std::map<std::size_t, uint32_t> m_LinkFlags;
    std::vector<rdhelper::BCommand> m_Reports;
    std::mt19937 m_Challenges{std::random_device{}()};
    std::optional<uint32_t> m_UdpClient;
    // Links to be asked to start their UDP link once the lock is released.
    std::vector<std::size_t> m_UdpStartsDue;
    std::shared_ptr<FakeRouterUdp> m_Udp;
    std::thread m_Thread;
    std::unique_ptr<Tunnel> m_Tunnel;
};

} // namespace rdtest
