// The data transceiver's private streams between two built programs in a classic session through
// the fake master and the fake router playing the meeting router: A (incoming, its desktop process
// on the test's Xvfb) and B (controlling, told at start to connect to A), both with the test
// build's private-stream feature switched on, which also moves the classic session onto the
// streams of the meeting the router keeps for it. Once the session knows its partner, each side's
// feature registers its private stream of type 24 to the partner and learns the stream's ID; the
// Chunks packet that each then sends on its stream reaches the partner's feature, stamped with the
// sender's participant as the receiving side knows its partner, and no data-transceiver manager
// sees it. The transmission control's wait comes from the programs' test setting, and the router
// stops relaying the session's data and relays it again when told to. A file that A serves reaches
// B whole, and a transfer that the router stalls times out at both ends. The exchange and the
// transfer also run with both programs set to HTTP only, every link of theirs over the HTTP tunnel
// of the fake master and the fake router.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace privatestreamtransfertest {
namespace {

using rdtest::OwnLines;
using rdtest::ProgramProcess;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kPassword = "private stream 24";
constexpr uint32_t kIdB = 300000791;
constexpr uint32_t kIcB = 55667801;
// The transmissions that A's and B's features send on their streams.
constexpr uint32_t kTransmissionOfA = 24001;
constexpr uint32_t kTransmissionOfB = 24002;
constexpr const char* kWaitMs = "2500";

std::vector<std::string> FeatureEnvironment(uint32_t transmission)
{
    return {"RONDELMARK_TEST_PRIVATE_STREAM=1",
            "RONDELMARK_TEST_PRIVATE_STREAM_SEND=" + std::to_string(transmission),
            std::string("RONDELMARK_TEST_TRANSMISSION_WAIT_MS=") + kWaitMs};
}

// What a side's feature logged: the partner it started for and the stream it registered.
struct FeatureOf {
    std::string partner;
    std::string stream;
};

std::optional<FeatureOf> WaitForFeature(ProgramProcess& program)
{
    if (!program.WaitForLog("PrivateStreamTestFeature[") || !program.WaitForLog(": registered stream "))
        return std::nullopt;
    const std::vector<std::string> lines = OwnLines(program);
    const std::optional<std::string> started = rdtest::TextAfter(lines, ": started for ");
    const std::optional<std::string> registered = rdtest::TextAfter(lines, ": registered stream ");
    if (!started || !registered)
        return std::nullopt;
    return FeatureOf{started->substr(0, started->find(',')), registered->substr(0, registered->find(' '))};
}

std::size_t CountLines(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(text) != std::string::npos;
    return count;
}

// How both programs reach the fake master and router: TCP, or only over the HTTP tunnel.
enum class Transport { Tcp, HttpTunnel };

// Over the HTTP tunnel, every link of both programs goes to port 80 of its server, whatever port
// the settings or the master name: the master takes the tunnel at port 80 of an address of its
// own, the router beside its TCP port at port 80 of 127.0.0.1, the router the master names.
constexpr const char* kHttpMasterHost = "127.0.0.4";
constexpr const char* kHttpPort = "80";

std::vector<std::string> RouterArguments(Transport transport)
{
    if (transport == Transport::Tcp)
        return {"--meeting-router", "1"};
    return {"--meeting-router", "1", "--tunnel-port", kHttpPort};
}

// The later --router takes the place of the TCP one.
std::vector<std::string> MasterArguments(Transport transport)
{
    std::vector<std::string> arguments = {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)};
    if (transport == Transport::HttpTunnel)
        arguments.insert(arguments.end(), {"--router", std::string("127.0.0.1:") + kHttpPort, "--host",
                                           kHttpMasterHost, "--tunnel-port", kHttpPort});
    return arguments;
}

std::vector<std::string> OnlineArguments(Transport transport, uint16_t masterPort, const char* lanPort)
{
    if (transport == Transport::Tcp)
        return rdtest::RoutedOnlineArguments(masterPort, lanPort);
    return {"-Gatewayname", kHttpMasterHost, "-MasterPort", kHttpPort, "-UseTestMasterKeys", "YES",
            "-AllowedConnectionProtocols", "1", "-ConnectionProtocol", "1", "-LanAcceptServerPort", lanPort};
}

// The router's links that logged the line `what` names with their number in its first group;
// each came over the tunnel. False when no link logged it or one came over TCP.
testing::AssertionResult EveryLinkTunnelled(const std::string& routerLog, const std::string& what)
{
    const std::regex pattern(what);
    std::size_t links = 0;
    for (auto at = std::sregex_iterator(routerLog.begin(), routerLog.end(), pattern); at != std::sregex_iterator();
         ++at, ++links)
        if (routerLog.find("link " + (*at)[1].str() + " is a session of the HTTP tunnel") == std::string::npos)
            return testing::AssertionFailure() << "link " << (*at)[1] << " (" << at->str() << ") came over TCP";
    if (links == 0)
        return testing::AssertionFailure() << "no link logged " << what;
    return testing::AssertionSuccess();
}

// A session under way: the two programs, B logged in to A, and the peers between them.
struct Session {
    SessionProgram& a;
    SessionProgram& b;
    rdtest::RoutedPeers& peers;
    uint32_t idA;

    // Both programs' logs and the router's, for a failure's message.
    std::string Logs() { return rdtest::BothLogs(a.Program(), b.Program()) + rdtest::FileText(peers.router.Log()); }
};

// Each side took its session link over HTTP, and so did their keep-alive links; the router
// spliced tunnel sessions and had no TCP link from either program.
void ExpectEveryLinkTunnelled(Session& session)
{
    EXPECT_TRUE(session.b.Program().FindInLog("::CreateActiveSession(): outgoing session to " +
                                              std::to_string(session.idA) + " via 127.0.0.1:" + kHttpPort +
                                              ", protocol Http"))
        << session.b.Log();
    EXPECT_TRUE(
        session.a.Program().FindInLog("::CreatePassiveSession(): incoming session via 127.0.0.1, protocol Http"))
        << session.a.Log();
    const std::string routerLog = rdtest::FileText(session.peers.router.Log());
    EXPECT_TRUE(EveryLinkTunnelled(routerLog, "link ([0-9]+) received CMD_REQUESTCONNECT ")) << routerLog;
    EXPECT_TRUE(EveryLinkTunnelled(routerLog, "link ([0-9]+) received CMD_CONNECTTOWAITINGTHREAD ")) << routerLog;
    for (const uint32_t client : {session.idA, kIdB})
        EXPECT_TRUE(EveryLinkTunnelled(routerLog, "client " + std::to_string(client) + " identified on link ([0-9]+)"))
            << routerLog;
}

using SessionPart = std::function<void(Session& session)>;

// A classic session over the transport between A (incoming) and B (controlling, connecting with
// A's fixed session password), both features switched on with the environments given; runs the
// test's part between B's login and the end of both programs. Over the tunnel every link of both
// was a tunnel session, and the peers end cleanly with the sessions the programs left behind.
// Each side's feature registered one stream and logged no failure of its registration nor any of
// `failures`.
void RunSession(rdtest::NetworkNamespace& ns, Transport transport, const std::vector<std::string>& environmentA,
                const std::vector<std::string>& environmentB, const std::vector<std::string>& failures,
                const SessionPart& part)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb{ScreenPicture::XvfbScreenSize()};
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::XvfbScreen drawing(xvfb.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    rdtest::RoutedPeers peers(RouterArguments(transport), MasterArguments(transport));
    SessionProgram a(
        OnlineArguments(transport, peers.master.Port(), "5940"),
        [](const std::filesystem::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        xvfb.Name(), false, false, environmentA);
    rdtest::SessionPasswordFile passwordFile(kPassword, SessionProgram::User());
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log() << rdtest::FileText(peers.router.Log());
    const uint32_t idA = a.Program().ComputerId();
    ASSERT_TRUE(a.Program().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << a.Log();

    std::vector<std::string> argumentsB = OnlineArguments(transport, peers.master.Port(), "5941");
    argumentsB.insert(argumentsB.end(), {"-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB),
                                         "-ConnectTo", std::to_string(idA), "-SessionPasswordFile",
                                         passwordFile.Path().string()});
    SessionProgram b(argumentsB, nullptr, {}, false, false, environmentB);
    Session session{a, b, peers, idA};
    std::optional<rdtest::StartedDesktop> desktop;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(a.Program(), desktop));
    ASSERT_EQ(rdtest::LoginEnd(b.Program()), "rondelmark: logged in to " + std::to_string(idA)) << session.Logs();

    part(session);
    if (transport == Transport::HttpTunnel)
        ExpectEveryLinkTunnelled(session);

    b.StopAndExpectCleanExits();
    if (desktop && desktop->Running()) {
        EXPECT_TRUE(desktop->Stop()) << a.Log();
    }
    a.StopAndExpectCleanExits();
    for (SessionProgram* side : {&a, &b}) {
        const std::vector<std::string> lines = OwnLines(side->Program());
        EXPECT_EQ(CountLines(lines, ": registered stream "), 1u) << side->Log();
        std::vector<std::string> logged = {"registration ended with result", "holds no stream ID"};
        logged.insert(logged.end(), failures.begin(), failures.end());
        for (const std::string& failure : logged)
            EXPECT_EQ(CountLines(lines, failure), 0u) << failure << "\n" << side->Log();
    }
    if (transport == Transport::HttpTunnel) {
        EXPECT_EQ(peers.router.Stop(), 0);
        EXPECT_EQ(peers.master.Stop(), 0);
    }
}

void PacketsTravelOnEachSidesPrivateStream(rdtest::NetworkNamespace& ns, Transport transport)
{
    RunSession(
        ns, transport, FeatureEnvironment(kTransmissionOfA), FeatureEnvironment(kTransmissionOfB),
        {"refused by the socket", "without stream or transmission"}, [](Session& session) {
            SessionProgram& a = session.a;
            SessionProgram& b = session.b;
            // Each side's feature registers its stream to the partner and hears its ID; the router
            // handed out both.
            const std::optional<FeatureOf> featureA = WaitForFeature(a.Program());
            ASSERT_TRUE(featureA) << session.Logs();
            const std::optional<FeatureOf> featureB = WaitForFeature(b.Program());
            ASSERT_TRUE(featureB) << session.Logs();
            EXPECT_NE(featureA->stream, featureB->stream);
            EXPECT_NE(featureA->stream, "0");
            EXPECT_NE(featureB->stream, "0");
            for (SessionProgram* side : {&a, &b})
                EXPECT_TRUE(side->Program().FindInLog(std::string("the transmission wait is ") + kWaitMs + " ms"))
                    << side->Log();

            // Each side's packet reaches the other's feature on the sender's stream, from the
            // participant the receiver knows as its partner.
            const std::string atB = "chunks of transmission " + std::to_string(kTransmissionOfA) + " on stream " +
                                    featureA->stream + " from " + featureB->partner;
            const std::string atA = "chunks of transmission " + std::to_string(kTransmissionOfB) + " on stream " +
                                    featureB->stream + " from " + featureA->partner;
            EXPECT_TRUE(b.Program().WaitForLog(atB)) << session.Logs();
            EXPECT_TRUE(a.Program().WaitForLog(atA)) << session.Logs();

            // Told to, the router stops relaying the session's data and then relays it again, and
            // the session goes on.
            rdtest::RoutedPeers& peers = session.peers;
            ASSERT_TRUE(peers.router.StopRelayingData(true));
            EXPECT_TRUE(rdtest::RouterLogShows(peers.router, "relay: data of the session of link "))
                << rdtest::FileText(peers.router.Log());
            ASSERT_TRUE(peers.router.StopRelayingData(false));
            EXPECT_TRUE(rdtest::RouterLogShows(peers.router, " relayed again")) << rdtest::FileText(peers.router.Log());
        });
}

TEST(PrivateStreamTransferTest, EachSidesFeatureRegistersItsPrivateStreamAndItsPacketReachesThePartnersFeature)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { PacketsTravelOnEachSidesPrivateStream(ns, Transport::Tcp); });
}

TEST(PrivateStreamTransferTest, OverTheHttpTunnelEachSidesPacketReachesThePartnersFeature)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { PacketsTravelOnEachSidesPrivateStream(ns, Transport::HttpTunnel); });
}

// ---- Files sent over the private stream between the two programs' features ----------------
// A serves files as transmissions 1, 2, ...; B asks for each that A announces and writes it to
// its folder. Each side logs a transmission's end with its completion code in one line.

constexpr const char* kTransferWaitMs = "2000";

std::vector<std::string> TransferEnvironment(std::vector<std::string> extra)
{
    extra.insert(extra.begin(), {"RONDELMARK_TEST_PRIVATE_STREAM=1",
                                 std::string("RONDELMARK_TEST_TRANSMISSION_WAIT_MS=") + kTransferWaitMs});
    return extra;
}

// The files of one run: what A serves, and B's folder for what it receives, both the programs'.
struct TransferFiles {
    TransferFiles()
    {
        std::filesystem::create_directories(Sent());
        std::filesystem::create_directories(Received());
        ::chmod(folder.Path().c_str(), 0755);
    }
    std::filesystem::path Sent() const { return folder.Path() / "sent"; }
    std::filesystem::path Received() const { return folder.Path() / "received"; }
    std::filesystem::path ReceivedFile(uint32_t transmission) const
    {
        return Received() / ("transmission-" + std::to_string(transmission));
    }
    // A file of random bytes that A serves.
    std::filesystem::path RandomFile(const std::string& name, std::size_t size) const
    {
        const std::filesystem::path path = Sent() / name;
        std::mt19937_64 random{std::random_device{}()};
        std::vector<uint64_t> words((size + 7) / 8);
        for (uint64_t& word : words)
            word = random();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), std::streamsize(size));
        return path;
    }
    // Everything so far to the programs' user.
    void GiveToPrograms() const { rdtest::GiveToUser(folder.Path(), SessionProgram::User()); }

    rdtest::ScratchFolder folder{ProgramProcess::HomeParent()};
};

std::string Sha256Of(const std::filesystem::path& path)
{
    if (!std::filesystem::is_regular_file(path))
        return "no file at " + path.string();
    std::string digest;
    CryptoPP::SHA256 hash;
    CryptoPP::FileSource(path.c_str(), true,
                         new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest))));
    return digest;
}

// The end lines a side logged for the transmission.
std::vector<std::string> EndLines(ProgramProcess& program, uint32_t transmission)
{
    const std::string text = "transmission " + std::to_string(transmission) + " ended: code ";
    std::vector<std::string> ends;
    for (const std::string& line : OwnLines(program))
        if (line.find("PrivateStreamTestFeature[") != std::string::npos && line.find(text) != std::string::npos)
            ends.push_back(line.substr(line.find(text) + text.size()));
    return ends;
}

// The code of the only end line of the transmission, once the side logged it ("6", "5"), with
// what follows; empty when none came.
std::string WaitForEnd(ProgramProcess& program, const char* direction, uint32_t transmission)
{
    if (!program.WaitForLog(std::string(direction) + " transmission " + std::to_string(transmission) + " ended: code "))
        return {};
    const std::vector<std::string> ends = EndLines(program, transmission);
    return ends.size() == 1 ? ends.front() : "ended " + std::to_string(ends.size()) + " times";
}

// What the serving and the receiving feature log when a transfer goes wrong on their side.
const std::vector<std::string> kTransferFailures = {"the source took no sender", "was not sent", "never asked for",
                                                    "could not be written"};

void RandomBytesReachTheReceiverWhole(rdtest::NetworkNamespace& ns, Transport transport)
{
    TransferFiles files;
    const std::filesystem::path sent = files.RandomFile("random", 8u << 20);
    files.GiveToPrograms();
    RunSession(ns, transport, TransferEnvironment({"RONDELMARK_TEST_PRIVATE_STREAM_SEND_FILE=" + sent.string()}),
               TransferEnvironment({"RONDELMARK_TEST_PRIVATE_STREAM_RECEIVE=" + files.Received().string()}),
               kTransferFailures, [&](Session& session) {
                   const std::string atB = WaitForEnd(session.b.Program(), "received", 1);
                   EXPECT_EQ(atB.substr(0, 2), "6,") << atB << "\n" << session.Logs();
                   EXPECT_EQ(WaitForEnd(session.a.Program(), "sent", 1), "6") << session.Logs();
                   EXPECT_NE(atB.find(std::to_string(8u << 20) + " bytes written"), std::string::npos) << atB;
                   EXPECT_EQ(Sha256Of(files.ReceivedFile(1)), Sha256Of(sent));
                   EXPECT_FALSE(std::filesystem::exists(files.ReceivedFile(1).string() + ".part"));
               });
}

TEST(PrivateStreamTransferTest, EightMebibytesOfRandomBytesReachTheReceiverWholeAndBothEndsEndComplete)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { RandomBytesReachTheReceiverWhole(ns, Transport::Tcp); });
}

TEST(PrivateStreamTransferTest, EightMebibytesOverTheHttpTunnelReachTheReceiverWhole)
{
    rdtest::RunInOwnNetworkNamespace(
        [](rdtest::NetworkNamespace& ns) { RandomBytesReachTheReceiverWhole(ns, Transport::HttpTunnel); });
}

// The link of the router's log line "relay: data of the session of link N stopped".
std::optional<std::string> StoppedLink(const std::string& routerLog)
{
    static const std::regex stopped("relay: data of the session of link ([0-9]+) stopped");
    std::smatch match;
    if (!std::regex_search(routerLog, match, stopped))
        return std::nullopt;
    return match[1].str();
}

void StalledTransferTimesOutAndTheSessionGoesOn(rdtest::NetworkNamespace& ns)
{
    TransferFiles files;
    // B reads 1 MiB a second: the file takes 16 s at least, well past the moment the router stops.
    const std::filesystem::path sent = files.RandomFile("stalled", 16u << 20);
    files.GiveToPrograms();
    RunSession(
        ns, Transport::Tcp, TransferEnvironment({"RONDELMARK_TEST_PRIVATE_STREAM_SEND_FILE=" + sent.string()}),
        TransferEnvironment({"RONDELMARK_TEST_PRIVATE_STREAM_RECEIVE=" + files.Received().string(),
                             "RONDELMARK_TEST_PRIVATE_STREAM_RECEIVE_RATE=1048576"}),
        kTransferFailures, [&](Session& session) {
            SessionProgram& a = session.a;
            SessionProgram& b = session.b;
            rdtest::RoutedPeers& peers = session.peers;
            ASSERT_TRUE(b.Program().WaitForLog("the first package of transmission 1 came"))
                << session.Logs();
            ASSERT_TRUE(peers.router.StopRelayingData(true));
            ASSERT_TRUE(rdtest::RouterLogShows(peers.router, "relay: data of the session of link "))
                << rdtest::FileText(peers.router.Log());

            // Neither side hears the other past the wait: both end the transmission as timed out,
            // once, and the receiver keeps nothing of it.
            const std::string atB = WaitForEnd(b.Program(), "received", 1);
            EXPECT_EQ(atB.substr(0, 2), "5,") << atB << "\n" << session.Logs();
            EXPECT_EQ(WaitForEnd(a.Program(), "sent", 1), "5") << session.Logs();
            EXPECT_NE(atB.find("none were kept"), std::string::npos) << atB;
            EXPECT_FALSE(std::filesystem::exists(files.ReceivedFile(1)));
            EXPECT_FALSE(std::filesystem::exists(files.ReceivedFile(1).string() + ".part"));

            // The session goes on: its link keeps beeping to the router after both ends, and
            // neither program left it.
            const std::string routerLog = rdtest::FileText(peers.router.Log());
            const std::optional<std::string> link = StoppedLink(routerLog);
            ASSERT_TRUE(link) << routerLog;
            const std::size_t afterEnds = routerLog.size();
            const std::string beep = "link " + *link + " received CMD_KEEPALIVEBEEP";
            EXPECT_TRUE(rdtest::Eventually(
                [&] { return rdtest::FileText(peers.router.Log()).find(beep, afterEnds) != std::string::npos; },
                ProgramProcess::kWaitLimit))
                << rdtest::FileText(peers.router.Log());
            ASSERT_TRUE(peers.router.StopRelayingData(false));
            EXPECT_TRUE(rdtest::RouterLogShows(peers.router, " relayed again")) << rdtest::FileText(peers.router.Log());
            EXPECT_TRUE(a.Program().Running());
            EXPECT_TRUE(b.Program().Running());
            EXPECT_EQ(EndLines(a.Program(), 1).size(), 1u) << a.Log();
            EXPECT_EQ(EndLines(b.Program(), 1).size(), 1u) << b.Log();
        });
}

TEST(PrivateStreamTransferTest, TransferStalledByTheRouterEndsTimedOutOnceAtBothEndsAndTheSessionGoesOn)
{
    rdtest::RunInOwnNetworkNamespace(StalledTransferTimesOutAndTheSessionGoesOn);
}
// ---- end of the files sent over the private stream -------------------------------------------

} // namespace
} // namespace privatestreamtransfertest

#endif
