// The fake router as a program of its own, so that end-to-end tests can run keep-alive clients
// against it as another process:
//   fake_router --port-file PATH [--host ADDRESS] [--port N] [--tunnel-port M] [--log PATH] [--meeting-router 1]
//               [--meeting-authentication HOST,JOINER] [--forge PATH] [--conference-info PATH]
//               [--capacity-report PATH] [--stream-loss PATH]
//               [--meeting-admission 1 [--meeting-password TEXT] [--meeting-salt N]
//               [--router-attempts K] [--meeting-stream-answer TYPE,refuse|drop|late ...]]
//               [--clear-capabilities MASK] [--stream-rate BYTES] [--udp 1 [--udp-client ID] [--udp-seed N] [--udp-loss PCT]
//               [--udp-duplicate PCT] [--udp-reorder PCT] [--udp-reorder-depth N] [--udp-delay MS]
//               [--udp-jitter MS] [--udp-other-port 1] [--udp-loss-control 0]]
// It listens on ADDRESS (127.0.0.1 unless told) at port N, or at a port the system picks, and
// writes the port to PATH (complete when the file appears). With --tunnel-port it also serves the
// HTTP tunnel on ADDRESS at port M (before the file appears): each tunnel session is a link like a
// TCP connection, and the log says which links came over the tunnel. It identifies itself,
// answers pings, router pings and keep-alive beeps, relays router commands between the client IDs
// its links identified with, and serves routed sessions: an active session's connection request goes to
// the target client's keep-alive link naming ADDRESS as the router, and the passive session that
// answers it is spliced with the active one. It also stands in for two services of the routing
// network: the certificate provider (ID 14, issuing with the test root's CA, so the clients need
// "UseTestMasterKeys"; a machine's certificate it hands out over the secure channel), the time server (ID 15, the current UTC time) and the provider-registration
// service (ID 13, over the secure channel). The buddy commands clients send go to the account
// server (the fake master's, which links here with ID 16), and its answers back to the clients.
// With --meeting-router 1 it also plays the meeting router
// of every spliced session. With --meeting-authentication each side of a meeting pair hears its
// authentication result once spliced, parameter 107 as given for the host and the joiner (0 or 1);
// with 0 for the host, its pseudo router routes the meeting, and SIGRTMIN+8 asks every such host
// to hand its meeting over to the router. With --forge, SIGRTMIN+9 has the router take the meeting
// commands of PATH (each a 4-byte length, least significant first, and a command's wire form) as
// if the joiner of every authenticated meeting had sent them. With --conference-info, SIGRTMIN+14
// sends the commands of PATH (in the same form; a meeting's conference information, class 8 type
// 7) to both sides of every spliced meeting pair, as the meeting's router does when the organizer
// changes the conference. With --capacity-report, SIGRTMIN+15 reads a capacity in kbit/s from PATH
// and has the router, from then on, answer the capacity tests of every spliced session link as an
// ample path and report that capacity for its partner after each. With --stream-loss, SIGRTMIN+16
// reads a stream ID and a number of packets in a hundred from PATH ("ID N") and has the router drop
// that share of the stream packets spliced links send on that stream, spread evenly, and relay the
// others with their packet IDs as sent (N 0 relays them all). SIGRTMIN+17 writes the stream packet
// counts to the log: "stream counts:" and per link and stream ID the packets it sent and how many
// of them were dropped. With --meeting-admission 1 (which
// serves meetings, and excludes --meeting-authentication) it holds meetings of any number of
// participants: the organizer is in at once, each joiner is challenged for the password TEXT
// (UTF-8) with the salt N until it proves it or has failed K times (3 unless told; 0 no limit),
// when its link ends with reason 17 and its client ID is refused from then on; the organizer
// authenticates the joiners that proved it, and the meeting's statistics go to the account server
// when the organizer's link ends. While the organizer has locked the meeting, a joiner that
// proved the password waits: the organizer hears of it (by its client ID as its name) and
// decides; one it admits is asked about as any other, one it turns away ends with reason 27. With --meeting-stream-answer (one per stream type) the
// registrations of streams of TYPE are refused with an error to the registering link alone, never
// answered, or the first of each link answered only after that link's next one. SIGUSR1 sends the congestion signal to every spliced session link,
// SIGUSR2 its end; SIGRTMIN drops the answering side of every spliced session (the router holds
// what either side sends and tells the other that its partner reconnects) and SIGRTMIN+1 brings
// it back; SIGHUP has the registration service announce a caller, at this router, for
// every registered support code; each registration of a client's code, or its end, is logged
// ("provider C registered code N", "provider C unregistered"); a supporter's call for a code that
// the account server lets through sends for its provider once the supporter's link asks for its
// session here ("caller of code N announced to its provider", or "... has no provider"), and SIGRTMIN+18 makes the codes
// registered then invalid: the service refuses their later registrations. With --log it writes a line for every command it
// receives, for every link that identifies, for each step of the meeting router, for each
// congestion signal sent and for each side dropped or back. With --clear-capabilities the identifications it passes between spliced
// partners lose the bits of MASK (decimal) from their capability flags. With --udp 1 it serves the
// clients' UDP links to the router on 127.0.0.1; their datagrams are impaired in both directions
// as the --udp-* options say (percentages of datagrams dropped, duplicated or held back for up to
// the reorder depth of later ones; a delay with up to the jitter added; all from the seed); with
// --udp-client ID only the session links of that client get one (the others' requests go
// unanswered), each asked to start it once admitted to a meeting; with --udp-other-port 1 the acknowledgements of the UDP requests come from another port; with
// --udp-loss-control 0 its UDP connections run without the packet-loss control (as a client must
// then too).
// With --stream-rate it relays the stream packets of each spliced session link at no more than
// BYTES a second, reading that link no sooner, as a slow network would.
// SIGRTMIN+10 stops relaying the stream packets of every spliced session (they are discarded, the
// links stay open and every other command goes on), SIGRTMIN+11 relays them again.
// SIGRTMIN+12 holds everything the calling side of every spliced session sends to its partner (the
// answering side hears nothing from it, nothing is lost, the other direction goes on), SIGRTMIN+13
// sends on what it held, in order, and relays it again.
// SIGRTMIN+2 delays every UDP datagram by 500 ms more, SIGRTMIN+3 ends that; SIGRTMIN+4 has the
// router stop answering over UDP, SIGRTMIN+5 answer again; SIGRTMIN+6 asks the client of every
// spliced session link and meeting member's link to start a UDP link; SIGRTMIN+7 writes the UDP counters to the log: per
// direction the datagrams the relays forwarded, dropped, duplicated and held back for reordering,
// and per link the commands and the stream packets sent to the client over UDP. The log then has
// a line for every step of the UDP links. It runs until SIGTERM or SIGINT.
#include "core/CCommandType.h"
#include "core/RecurringTimer.h"
#include "core/RouterCmd.h"
#include "core/TextConversion.h"
#include "crypto/SecureNetwork.h"
#include "ipc/CIOService.h"
#include "support/FakeCertificateProvider.h"
#include "support/FakeRegistrationService.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterUdp.h"
#include "support/FakeSecureService.h"
#include "support/PeerProgram.h"
#include "transport/IdentifyRecord.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <pthread.h>
#include <signal.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
    std::string portFile;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    uint16_t tunnelPort = 0;
    std::string log;
    bool meetings = false;
    // Parameter 107 of the host's and the joiner's authentication results.
    std::optional<std::pair<bool, bool>> meetingAuthentication;
    std::string forge;
    std::string conferenceInfo;
    std::string capacityReport;
    std::string streamLoss;
    uint32_t clearedCapabilities = 0;
    uint64_t streamRate = 0;
    bool udp = false;
    uint64_t udpSeed = 1;
    rdtest::FakeRouterUdp::Impairment impairment;
    bool udpOtherPort = false;
    bool udpLossControl = true;
    std::optional<uint32_t> udpClient;
    bool admission = false;
    rdtest::FakeRouter::Admission admitted;
    std::map<uint32_t, rdtest::FakeRouter::StreamAnswer> streamAnswers;
};

std::optional<unsigned long long> Whole(const std::string& value, unsigned long long most)
{
    std::size_t used = 0;
    unsigned long long number = 0;
    try {
        number = std::stoull(value, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != value.size() || number > most || value.empty() || value[0] == '-')
        return std::nullopt;
    return number;
}

// A percentage, 0 to 100, as a share.
std::optional<double> Share(const std::string& value)
{
    std::size_t used = 0;
    double number = 0;
    try {
        number = std::stod(value, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != value.size() || !(number >= 0 && number <= 100))
        return std::nullopt;
    return number / 100;
}

bool ParseUdp(const std::string& name, const std::string& value, Options& options)
{
    if (name == "--udp" || name == "--udp-other-port" || name == "--udp-loss-control") {
        if (value != "0" && value != "1")
            return false;
        (name == "--udp" ? options.udp : name == "--udp-other-port" ? options.udpOtherPort : options.udpLossControl) =
            value == "1";
        return true;
    }
    if (name == "--udp-loss" || name == "--udp-duplicate" || name == "--udp-reorder") {
        const std::optional<double> share = Share(value);
        if (!share)
            return false;
        double& rate = name == "--udp-loss"        ? options.impairment.drop
                       : name == "--udp-duplicate" ? options.impairment.duplicate
                                                   : options.impairment.reorder;
        rate = *share;
        return true;
    }
    if (name == "--udp-client") {
        const std::optional<unsigned long long> id = Whole(value, 0xFFFFFFFFull);
        if (!id)
            return false;
        options.udpClient = uint32_t(*id);
        return true;
    }
    const std::optional<unsigned long long> number = Whole(value, name == "--udp-seed" ? ~0ull : 60000);
    if (!number)
        return false;
    if (name == "--udp-seed")
        options.udpSeed = *number;
    else if (name == "--udp-reorder-depth")
        options.impairment.reorderDepth = uint32_t(*number);
    else if (name == "--udp-delay")
        options.impairment.delayMs = uint32_t(*number);
    else if (name == "--udp-jitter")
        options.impairment.jitterMs = uint32_t(*number);
    else
        return false;
    return true;
}

std::optional<Options> Parse(const std::vector<std::string>& arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        if (i + 1 == arguments.size())
            return std::nullopt;
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        if (name == "--port-file") {
            options.portFile = value;
        } else if (name == "--host") {
            options.host = value;
        } else if (name == "--log") {
            options.log = value;
        } else if (name == "--meeting-router") {
            if (value != "0" && value != "1")
                return std::nullopt;
            options.meetings = value == "1";
        } else if (name == "--meeting-authentication") {
            if (value.size() != 3 || value[1] != ',' || (value[0] != '0' && value[0] != '1') ||
                (value[2] != '0' && value[2] != '1'))
                return std::nullopt;
            options.meetingAuthentication = std::pair{value[0] == '1', value[2] == '1'};
        } else if (name == "--meeting-admission") {
            if (value != "0" && value != "1")
                return std::nullopt;
            options.admission = value == "1";
        } else if (name == "--meeting-password") {
            options.admitted.password = rdhelper::Utf8ToWString(value);
        } else if (name == "--meeting-salt" || name == "--router-attempts") {
            const std::optional<unsigned long long> number = Whole(value, 0xFFFFFFFFull);
            if (!number)
                return std::nullopt;
            (name == "--meeting-salt" ? options.admitted.salt : options.admitted.attempts) = uint32_t(*number);
        } else if (name == "--meeting-stream-answer") {
            // TYPE,refuse|drop|late
            const auto comma = value.find(',');
            const std::optional<unsigned long long> type =
                comma == std::string::npos ? std::nullopt : Whole(value.substr(0, comma), 0xFFFFFFFFull);
            const std::string how = comma == std::string::npos ? std::string() : value.substr(comma + 1);
            using Answer = rdtest::FakeRouter::StreamAnswer;
            if (!type || (how != "refuse" && how != "drop" && how != "late"))
                return std::nullopt;
            options.streamAnswers[uint32_t(*type)] = how == "refuse" ? Answer::Refused
                                                     : how == "drop" ? Answer::Dropped
                                                                     : Answer::Late;
        } else if (name == "--forge") {
            options.forge = value;
        } else if (name == "--conference-info") {
            options.conferenceInfo = value;
        } else if (name == "--capacity-report") {
            options.capacityReport = value;
        } else if (name == "--stream-loss") {
            options.streamLoss = value;
        } else if (name == "--clear-capabilities") {
            std::size_t used = 0;
            unsigned long mask = 0;
            try {
                mask = std::stoul(value, &used);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            if (used != value.size() || mask > 0xFFFFFFFFul)
                return std::nullopt;
            options.clearedCapabilities = uint32_t(mask);
        } else if (name == "--stream-rate") {
            const std::optional<unsigned long long> rate = Whole(value, 0xFFFFFFFFFFull);
            if (!rate || *rate == 0)
                return std::nullopt;
            options.streamRate = *rate;
        } else if (name == "--port" || name == "--tunnel-port") {
            const std::optional<unsigned long long> port = Whole(value, 65535);
            if (!port || *port == 0)
                return std::nullopt;
            (name == "--port" ? options.port : options.tunnelPort) = uint16_t(*port);
        } else if (name.rfind("--udp", 0) != 0 || !ParseUdp(name, value, options)) {
            return std::nullopt;
        }
    }
    if (options.portFile.empty() || (options.admission && options.meetingAuthentication))
        return std::nullopt;
    return options;
}

// One line per event, flushed at once so that a test can read it while the router runs.
class EventLog {
public:
    explicit EventLog(const std::string& path) : m_out(path, std::ios::app)
    {
        if (!m_out)
            throw std::runtime_error("cannot open the log " + path);
    }
    void Write(const std::string& line)
    {
        std::lock_guard held(m_lock);
        m_out << line << std::endl;
    }

private:
    std::mutex m_lock;
    std::ofstream m_out;
};

void Observe(rdtest::FakeRouter& router, EventLog& log)
{
    // Tunnel commands arrive on the I/O threads, TCP ones on the router's own.
    struct Tunnelled {
        std::mutex lock;
        std::set<std::size_t> told;
    };
    router.Observe([&router, &log, tunnelled = std::make_shared<Tunnelled>()](std::size_t link,
                                                                             const rdhelper::CCommand& command) {
        const uint16_t type = command.GetType();
        // Told once, before the link's first command.
        if (const rdtest::FakeRouter::Link* found = router.WaitForLink(link); found && found->IsTunnel()) {
            std::lock_guard held(tunnelled->lock);
            if (tunnelled->told.insert(link).second)
                log.Write("link " + std::to_string(link) + " is a session of the HTTP tunnel");
        }
        log.Write("link " + std::to_string(link) + " received " + rdhelper::WStringToUtf8(rdhelper::GetCCommandName(type)) +
                  " (" + std::to_string(type) + ")");
        rdasiolib::IdentifyRecord identified;
        if (type == rdhelper::CMD_IDENTIFY &&
            rdasiolib::IdentifyRecord::Parse(command.GetData(), command.GetLength(), identified))
            log.Write("client " + std::to_string(identified.clientId) + " identified on link " + std::to_string(link));
    });
}

// The routing network's ID of its time server and the answer's parameter.
constexpr uint32_t kTimeServerId = 15;
constexpr uint8_t kTimeParam = 1;

void ServeRoutingNetworkServices(rdtest::FakeRouter& router, const std::shared_ptr<rdtest::FakeCertificateProvider>& provider)
{
    // What a machine asks the provider over the secure channel (another machine's certificate)
    // reaches it decrypted; its plain requests it answers directly.
    const auto secure = std::make_shared<rdtest::FakeSecureService>(
        rdtest::FakeCertificateProvider::kID,
        [provider](uint32_t sender, const rdhelper::BCommand& request) { return provider->Answer(sender, request); });
    router.ServeID(rdtest::FakeCertificateProvider::kID,
                   [provider, secure](uint32_t sender, const rdhelper::BCommand& record) {
                       return rdtest::FakeSecureService::IsChannelRecord(record) ? secure->Answer(sender, record)
                                                                                 : provider->Answer(sender, record);
                   });
    router.ServeID(kTimeServerId, [](uint32_t, const rdhelper::BCommand& request) {
        rdhelper::BCommand answer(request.GetType(), rdhelper::BCommand::ClassRouter);
        answer.SetParamString(kTimeParam, rdhelper::Utf8ToWString(boost::posix_time::to_iso_string(
                                              boost::posix_time::second_clock::universal_time())));
        return std::optional<rdhelper::BCommand>(answer);
    });
}

// Blocked in every thread from the start, taken by the main loop.
class CongestionSignals {
public:
    CongestionSignals()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGUSR1);
        sigaddset(&m_set, SIGUSR2);
        sigaddset(&m_set, SIGHUP);
        sigaddset(&m_set, SIGRTMIN);
        sigaddset(&m_set, SIGRTMIN + 1);
        for (int udp = 2; udp <= 7; ++udp)
            sigaddset(&m_set, SIGRTMIN + udp);
        sigaddset(&m_set, SIGRTMIN + kHandOverSignal);
        sigaddset(&m_set, SIGRTMIN + kForgeSignal);
        sigaddset(&m_set, SIGRTMIN + kStopDataSignal);
        sigaddset(&m_set, SIGRTMIN + kStopDataSignal + 1);
        sigaddset(&m_set, SIGRTMIN + kHoldCallerSignal);
        sigaddset(&m_set, SIGRTMIN + kHoldCallerSignal + 1);
        sigaddset(&m_set, SIGRTMIN + kConferenceInfoSignal);
        sigaddset(&m_set, SIGRTMIN + kCapacityReportSignal);
        sigaddset(&m_set, SIGRTMIN + kStreamLossSignal);
        sigaddset(&m_set, SIGRTMIN + kStreamCountsSignal);
        sigaddset(&m_set, SIGRTMIN + kRefuseCodesSignal);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
    }
    // Until SIGTERM or SIGINT; each congestion signal goes to every spliced session link.
    void Serve(rdtest::FakeRouter& router, rdtest::FakeRegistrationService& registrations, const std::string& address,
               EventLog* log, const std::string& forge, const std::string& conferenceInfo,
               const std::string& capacityReport, const std::string& streamLoss) const
    {
        for (;;) {
            int signal = 0;
            if (sigwait(&m_set, &signal) != 0 || signal == SIGTERM || signal == SIGINT)
                return;
            if (signal == SIGRTMIN || signal == SIGRTMIN + 1) {
                const bool dropped = signal == SIGRTMIN;
                for (const std::size_t link : router.AnsweringSessionLinks())
                    if (router.DropSessionSide(link, dropped) && log)
                        log->Write("session link " + std::to_string(link) + (dropped ? " dropped" : " back"));
                continue;
            }
            if (signal == SIGRTMIN + kStopDataSignal || signal == SIGRTMIN + kStopDataSignal + 1) {
                const bool stopped = signal == SIGRTMIN + kStopDataSignal;
                for (const std::size_t link : router.AnsweringSessionLinks())
                    if (router.StopRelayingData(link, stopped) && log)
                        log->Write("relay: data of the session of link " + std::to_string(link) +
                                   (stopped ? " stopped" : " relayed again"));
                continue;
            }
            if (signal == SIGRTMIN + kHoldCallerSignal || signal == SIGRTMIN + kHoldCallerSignal + 1) {
                const bool held = signal == SIGRTMIN + kHoldCallerSignal;
                for (const std::size_t link : router.CallingSessionLinks())
                    if (router.HoldSessionSide(link, held) && log)
                        log->Write("session link " + std::to_string(link) + (held ? " held" : " released"));
                continue;
            }
            if (signal == SIGRTMIN + kForgeSignal) {
                const std::vector<rdhelper::BCommand> forged = ReadCommands(forge);
                for (const std::size_t joiner : router.AuthenticatedJoiners())
                    for (const rdhelper::BCommand& command : forged)
                        router.InjectMeetingCommand(joiner, command);
                if (log)
                    log->Write("forged " + std::to_string(forged.size()) + " commands");
                continue;
            }
            if (signal == SIGRTMIN + kConferenceInfoSignal) {
                const std::vector<rdhelper::BCommand> infos = ReadCommands(conferenceInfo);
                const std::vector<std::size_t> links = router.MeetingPairLinks();
                if (log)
                    log->Write("conference information: " + std::to_string(infos.size()) + " commands for " +
                               std::to_string(links.size()) + " links");
                for (const std::size_t link : links)
                    for (const rdhelper::BCommand& info : infos)
                        if (router.SendConferenceInfo(link, info) && log)
                            log->Write("conference information sent to link " + std::to_string(link));
                continue;
            }
            if (signal == SIGRTMIN + kCapacityReportSignal) {
                std::ifstream in(capacityReport);
                unsigned long kbits = 0;
                if (!(in >> kbits) || kbits > 0xFFFFFFFFul) {
                    if (log)
                        log->Write("capacity report: no capacity in the file");
                    continue;
                }
                for (const std::size_t link : router.SessionLinks())
                    if (router.ReportCapacity(link, uint32_t(kbits)) && log)
                        log->Write("capacity report of " + std::to_string(kbits) + " kbit/s for link " +
                                   std::to_string(link));
                continue;
            }
            if (signal == SIGRTMIN + kStreamLossSignal) {
                std::ifstream in(streamLoss);
                unsigned long stream = 0, perHundred = 0;
                if (!(in >> stream >> perHundred) || stream > 0xFFFFFFFFul || perHundred > 100) {
                    if (log)
                        log->Write("stream loss: no stream ID and share in the file");
                    continue;
                }
                router.DropStreamPackets(uint32_t(stream), uint32_t(perHundred));
                if (log)
                    log->Write("stream loss of " + std::to_string(perHundred) + " in 100 on stream " +
                               std::to_string(stream));
                continue;
            }
            if (signal == SIGRTMIN + kStreamCountsSignal) {
                std::string line = "stream counts:";
                for (const auto& count : router.StreamPacketCounts())
                    line += " link " + std::to_string(count.link) + " stream " + std::to_string(count.streamId) +
                            " sent " + std::to_string(count.sent) + " dropped " + std::to_string(count.dropped) + ";";
                if (log)
                    log->Write(line);
                continue;
            }
            if (signal == SIGRTMIN + kHandOverSignal) {
                for (const std::size_t host : router.PseudoRoutedHosts())
                    if (router.HandOverMeeting(host) && log)
                        log->Write("hand-over asked of link " + std::to_string(host));
                continue;
            }
            if (signal >= SIGRTMIN + 2 && signal <= SIGRTMIN + 7) {
                ServeUdpSignal(router, signal - SIGRTMIN, log);
                continue;
            }
            if (signal == SIGRTMIN + kRefuseCodesSignal) {
                const int invalid = registrations.InvalidateRegisteredCodes();
                if (log)
                    log->Write("invalidated " + std::to_string(invalid) + " codes");
                continue;
            }
            if (signal == SIGHUP) {
                const int announced = registrations.AnnounceCallers(address);
                if (log)
                    log->Write("announced " + std::to_string(announced) + " callers");
                continue;
            }
            const bool congested = signal == SIGUSR1;
            for (const std::size_t link : router.SessionLinks())
                if (router.SendCongestion(link, congested) && log)
                    log->Write(std::string("congestion ") + (congested ? "on" : "off") + " sent to link " +
                               std::to_string(link));
        }
    }

private:
    static constexpr int kHandOverSignal = 8;
    static constexpr int kForgeSignal = 9;
    // This one stops relaying the data of every spliced session, the next one relays it again.
    static constexpr int kStopDataSignal = 10;
    // This one holds what the calling side of every spliced session sends, the next one releases it.
    static constexpr int kHoldCallerSignal = 12;
    static constexpr int kConferenceInfoSignal = 14;
    static constexpr int kCapacityReportSignal = 15;
    static constexpr int kStreamLossSignal = 16;
    static constexpr int kStreamCountsSignal = 17;
    static constexpr int kRefuseCodesSignal = 18;

    // The commands of the file, as far as they read.
    static std::vector<rdhelper::BCommand> ReadCommands(const std::string& path)
    {
        std::vector<rdhelper::BCommand> commands;
        if (path.empty())
            return commands;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (std::size_t at = 0; at + 4 <= bytes.size();) {
            uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
            at += 4;
            rdhelper::BCommand command;
            if (length > bytes.size() - at || length > uint32_t(INT32_MAX) ||
                command.TryDeserialize(reinterpret_cast<const uint8_t*>(bytes.data() + at), int32_t(length)) !=
                    int32_t(length))
                break;
            commands.push_back(std::move(command));
            at += length;
        }
        return commands;
    }

    static std::string UdpCounters(const rdtest::FakeRouterUdp& udp)
    {
        using Udp = rdtest::FakeRouterUdp;
        std::string line = "udp counters:";
        for (const auto& [direction, name] :
             {std::pair{Udp::kToRouter, "to router"}, std::pair{Udp::kToClient, "to client"}})
            line += std::string(" ") + name + " forwarded " +
                    std::to_string(udp.Count(direction, Udp::Fate::Forwarded)) + " dropped " +
                    std::to_string(udp.Count(direction, Udp::Fate::Dropped)) + " duplicated " +
                    std::to_string(udp.Duplicated(direction)) + " reordered " +
                    std::to_string(udp.Reordered(direction)) + ";";
        for (const std::size_t link : udp.Links()) {
            const Udp::LinkReport report = udp.Report(link);
            line += " link " + std::to_string(link) + " sent " + std::to_string(report.commandsOut) +
                    " commands over udp, " + std::to_string(report.streamPacketsOut) + " stream packets;";
        }
        return line;
    }

    static void ServeUdpSignal(rdtest::FakeRouter& router, int offset, EventLog* log)
    {
        const std::shared_ptr<rdtest::FakeRouterUdp> udp = router.Udp();
        if (!udp) {
            if (log)
                log->Write("udp: not served, signal ignored");
            return;
        }
        switch (offset) {
        case 2: udp->DelayEverything(true); return;
        case 3: udp->DelayEverything(false); return;
        case 4: udp->StopAnswering(true); return;
        case 5: udp->StopAnswering(false); return;
        case 7:
            if (log)
                log->Write(UdpCounters(*udp));
            return;
        default:
            for (const std::size_t link : router.SessionLinks())
                router.InitUdpLink(link);
            for (const std::size_t link : router.MemberLinks())
                router.InitUdpLink(link);
        }
    }

    sigset_t m_set;
};

} // namespace

int main(int argc, char** argv)
{
    const auto options = Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fputs("usage: fake_router --port-file PATH [--host ADDRESS] [--port N] [--tunnel-port M] [--log PATH]"
                   " [--meeting-router 1] [--meeting-authentication HOST,JOINER] [--forge PATH]"
                   " [--meeting-admission 1 [--meeting-password TEXT] [--meeting-salt N] [--router-attempts K]]"
                   " [--clear-capabilities MASK] [--stream-rate BYTES] [--udp 1 [--udp-client ID] [--udp-seed N] [--udp-loss PCT]"
                   " [--udp-duplicate PCT] [--udp-reorder PCT] [--udp-reorder-depth N] [--udp-delay MS]"
                   " [--udp-jitter MS] [--udp-other-port 1] [--udp-loss-control 0]]\n",
                   stderr);
        return 2;
    }
    const rdtest::StopSignals stopSignals;
    const CongestionSignals congestionSignals;
    try {
        // Made before the router and gone after it: the router's thread writes to it.
        std::optional<EventLog> log;
        if (!options->log.empty())
            log.emplace(options->log);
        // Made before the router and gone after it: the router's thread asks it.
        std::optional<rdtest::FakeRegistrationService> registrations;
        rdtest::FakeRouter router(options->host, options->port);
        // Nobody in this process reads the relayed payloads back: keeping them would copy and hold
        // every byte a session sends through the router.
        router.ForgetPayloads();
        // A client's watchdog pings the router's port before it logs in; answered from the start, since a
        // client that does not wait for the port file may ping at once.
        router.SetAnswer(rdhelper::CMD_PING, [](rdtest::FakeRouter::Link& link, const rdhelper::CCommand& ping) {
            link.Send(rdhelper::CCommand(rdhelper::CMD_PINGOK, ping.GetData(), ping.GetLength()));
        });
        router.RelayRouterCommands();
        const auto provider = std::make_shared<rdtest::FakeCertificateProvider>();
        ServeRoutingNetworkServices(router, provider);
        registrations.emplace(
            [&router](uint32_t from, uint32_t to, const rdhelper::BCommand& record) {
                for (const rdhelper::CCommand& chunk :
                     rdhelper::RouterCmd::MakeCCommandsFromBCommand(record, to, from, {}, std::chrono::milliseconds(0)))
                    router.SendToClient(to, chunk);
            });
        if (log)
            registrations->ObserveRegistrations([&log](uint32_t client, uint32_t code) {
                log->Write(code == 0 ? "provider " + std::to_string(client) + " unregistered"
                                     : "provider " + std::to_string(client) + " registered code " + std::to_string(code));
            });
        const std::string ownAddress = options->host + ":" + std::to_string(router.Port());
        router.ServeID(rdtest::FakeRegistrationService::kID, [&registrations, &router, &log, ownAddress](
                                                                  uint32_t sender, const rdhelper::BCommand& record) {
            // The account server lets a supporter's call for a code through: the provider is sent
            // for once the supporter's link asks for its session here.
            if (sender == rdtest::FakeRouter::kAccountServerId &&
                rdtest::FakeRegistrationService::IsServersCall(record)) {
                const uint32_t code = record.GetParamU32(1).value;
                const rdhelper::ByteArrayTuple bytes = record.GetParam(4);
                rdhelper::BCommand caseData;
                if (bytes.length == 0 || bytes.length > uint32_t(INT_MAX) ||
                    caseData.TryDeserialize(bytes.data.get(), int32_t(bytes.length)) == 0)
                    return std::optional<rdhelper::BCommand>();
                router.ExpectInstantSupportCaller([&registrations, &log, ownAddress, code, caseData] {
                    const bool sent = registrations->AnnounceCaller(code, ownAddress, caseData);
                    if (log)
                        log->Write(sent ? "caller of code " + std::to_string(code) + " announced to its provider"
                                        : "caller of code " + std::to_string(code) + " has no provider");
                });
                return std::optional<rdhelper::BCommand>(rdhelper::BCommand());
            }
            return registrations->Answer(sender, record);
        });
        router.ServeSessions();
        router.HandBuddyCommandsTo(rdtest::FakeRouter::kAccountServerId);
        if (options->clearedCapabilities)
            router.ClearCapabilities(options->clearedCapabilities);
        if (options->streamRate)
            router.PaceStreamPackets(options->streamRate);
        if (options->meetings)
            router.ServeMeetings();
        if (options->meetingAuthentication)
            router.AuthenticateMeetings(options->meetingAuthentication->first, options->meetingAuthentication->second);
        if (options->admission)
            router.AdmitMeetings(options->admitted);
        for (const auto& [type, answer] : options->streamAnswers)
            router.AnswerStreamRegistrations(type, answer);
        if (options->udpClient)
            router.UdpForClientOnly(*options->udpClient);
        if (options->udp) {
            rdtest::FakeRouterUdp& udp = router.ServeUdp(options->udpSeed);
            if (log)
                udp.ObserveNotes([&log](const std::string& note) { log->Write(note); });
            udp.SetImpairment(rdtest::FakeRouterUdp::kToRouter, options->impairment);
            udp.SetImpairment(rdtest::FakeRouterUdp::kToClient, options->impairment);
            udp.AnswerFromOtherPort(options->udpOtherPort);
            udp.UseLossControl(options->udpLossControl);
        }
        if (log) {
            Observe(router, *log);
            router.ObserveMeetings([&log](const std::string& note) { log->Write(note); });
        }
        if (options->tunnelPort != 0)
            router.ServeTunnel(options->tunnelPort);
        rdtest::WritePortFile(options->portFile, router.Port());
        congestionSignals.Serve(router, *registrations, options->host + ":" + std::to_string(router.Port()),
                                log ? &*log : nullptr, options->forge, options->conferenceInfo,
                                options->capacityReport, options->streamLoss);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_router: %s\n", e.what());
        return 1;
    }
    // The secure networks of the services leave a cleanup timer and handshake limits behind, which
    // would keep the I/O worker busy until its stop gives up on it.
    rdhelper::RecurringTimer::StopAll();
    rdencrypt::SecureNetwork::ShutdownDelayedCalls();
    rdhelper::CIOService::DestroyOnce();
    return 0;
}
