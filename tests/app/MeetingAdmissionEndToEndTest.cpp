// Three built programs hold one meeting through the fake master and the fake router, which admits
// joiners as a real meeting router does: it challenges each for the meeting password, asks the
// organizer about the ones that prove it, and blocks a client after the proofs it allows. O hosts
// the meeting (its desktop process on its own display); P1 joins over its UDP link to the router,
// which loses, duplicates, reorders and delays datagrams on its side; P2 first joins with a wrong
// password. O's GUI lets P1 in, P1 takes over O's session key (version 3 where P1's capabilities
// allow it, else version 1) and both sides log the same check of it; the router ends P2's session
// at its wrong proof and refuses P2's next join at once, and P2's GUI shows each. O hands the
// presenter role to P1, which confirms: P1's side starts P1's desktop process on P1's display, both
// sides turn, and every screen update of P1's desktop process reaches O's GUI, which decodes it to
// the pixels P1's own decode holds, none missing on P1's lossy path. When O ends the meeting the
// router reports its three participants to the master. No password, derived key or session key
// shows in any log, and every process ends in order on SIGTERM. All of it runs in a network
// namespace of its own, as the router listens on the keep-alive port.
#include "app/MeetingRecords.h"
#include "app/RoutedPrograms.h"
#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/ParticipantIdentifier.h"
#include "crypto/PasswordDerivedKey.h"
#include "support/FakeMaster.h"
#include "support/ScreenPicture.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_MEETING_GUI_PATH)

namespace meetingadmissionendtoendtest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::FileText;
using rdtest::ParticipantText;
using rdtest::ProgramProcess;
using rdtest::RecordLines;
using rdtest::RecordShows;
using rdtest::ScreenPicture;
using rdtest::SessionProgram;

constexpr const char* kPassword = "Cl0ud-Harbour";
// The password P2 joins with first.
constexpr const char* kWrongPassword = "Wrong-Harbour";
constexpr uint32_t kSalt = 4711;
// Failed proofs before the router ends a joiner's session and blocks its ID.
constexpr uint32_t kRouterAttempts = 1;
// The first meeting the fake master makes.
constexpr const char* kMeeting = "m40-000-001";
constexpr uint32_t kMeetingNumber = 40000001;
// The GUI session ID each stand-in asks for: the low word of its participant.
constexpr uint32_t kSession = 7;
constexpr uint32_t kRolePresenter = 1;
constexpr uint32_t kRoleSpectator = 2;
constexpr uint32_t kCapabilityKeyVersion3 = 0x10000;
constexpr uint8_t kTypeEndSession = 4;

// The programs go online one after the other, and the fake master numbers them in that order.
constexpr uint32_t kIdO = rdtest::FakeMaster::kFirstNewID;
constexpr uint32_t kIdP1 = kIdO + 1;
constexpr uint32_t kIdP2 = kIdO + 2;

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// 5% loss, 2% duplication, 5% held back behind up to 8 later datagrams, 20 +- 15 ms delay, on
// P1's links only.
std::vector<std::string> RouterArguments(uint32_t keyVersion)
{
    std::vector<std::string> arguments = {
        "--meeting-admission", "1", "--meeting-password", kPassword, "--meeting-salt", std::to_string(kSalt),
        "--router-attempts", std::to_string(kRouterAttempts), "--udp", "1", "--udp-client", std::to_string(kIdP1),
        "--udp-seed", "69", "--udp-loss", "5", "--udp-duplicate", "2", "--udp-reorder", "5", "--udp-reorder-depth",
        "8", "--udp-delay", "20", "--udp-jitter", "15"};
    if (keyVersion == 1)
        arguments = Joined(arguments, {"--clear-capabilities", std::to_string(kCapabilityKeyVersion3)});
    return arguments;
}

// The master lets a wrong password through to the router, which is to check it.
std::vector<std::string> MasterArguments(const std::filesystem::path& statistics)
{
    return {"--meeting-password", kPassword, "--meeting-salt", std::to_string(kSalt), "--meeting-proof-at-router",
            "1", "--statistics-log", statistics.string()};
}

std::vector<std::string> GuiArguments(const std::string& meeting, const std::string& password, const std::string& name)
{
    return {"--connect", meeting, "--meeting-flags", "1", "--password", password, "--name", name,
            "--session", std::to_string(kSession)};
}

ParticipantIdentifier ParticipantOf(uint32_t clientId)
{
    return ParticipantIdentifier::FromClientAndSession(int32_t(clientId), kSession);
}

// O's presenter change for P1: P1's role word with the Presenter bit, asked of P1 (the meeting
// routes it to the participant of parameter 2).
BCommand PresenterChange(const ParticipantIdentifier& organizer, const ParticipantIdentifier& presenter)
{
    BCommand change(6, BCommand::ClassMeeting);
    change.SetParamU32(100, kRoleSpectator | kRolePresenter);
    change.SetParamBool(102, true);
    change.SetParamBuffer(1, organizer.ToBuffer());
    change.SetParamBuffer(2, presenter.ToBuffer());
    change.SetParamU32(4, 0);
    return change;
}

// The value of the program's session key check line: 8 hex digits, or empty.
std::string KeyCheckOf(SessionProgram& side)
{
    if (!side.Program().WaitForLog("]: session key check "))
        return {};
    std::smatch found;
    const std::string log = side.Log();
    return std::regex_search(log, found, std::regex("MeetingAuthentication\\[[0-9]+\\]: session key check ([0-9a-f]{8})"))
               ? found[1].str()
               : std::string();
}

bool SendNext(SessionProgram& side)
{
    return ::kill(side.Gui().Pid(), SIGUSR1) == 0;
}

std::string Hex(const rdhelper::ByteArrayTuple& bytes, const char* digits)
{
    std::string text;
    for (uint32_t i = 0; i < bytes.length; ++i) {
        text += digits[bytes.data[i] >> 4];
        text += digits[bytes.data[i] & 15];
    }
    return text;
}

std::string Utf16Le(const std::string& text)
{
    std::string units;
    for (const char c : text) {
        units += c;
        units += '\0';
    }
    return units;
}

// What must never be written anywhere: the passwords as text and as UTF-16LE, and the keys that
// the router proof derives from them for each joiner (the proof itself follows from these and a
// challenge, which is why they stay secret), in both hex cases.
std::vector<std::string> Secrets()
{
    std::vector<std::string> secrets;
    for (const std::string password : {kPassword, kWrongPassword}) {
        secrets.push_back(password);
        secrets.push_back(Utf16Le(password));
        rdhelper::ByteArrayTuple first;
        uint32_t length = 0;
        rdencrypt::DeriveKeyFromText(std::wstring(password.begin(), password.end()), kSalt, first, length);
        for (const uint32_t client : {kIdP1, kIdP2}) {
            rdhelper::ByteArrayTuple second;
            uint32_t secondLength = 0;
            rdencrypt::DeriveKeyFromBytes(first, client, second, secondLength);
            for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"})
                secrets.push_back(Hex(second, digits));
        }
        for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"})
            secrets.push_back(Hex(first, digits));
    }
    return secrets;
}

// The session key itself is known to the programs alone: no text shows 32 bytes or more in hex,
// as a key and its IV would be dumped.
void ExpectNoSecret(const std::string& what, const std::string& text)
{
    for (const std::string& secret : Secrets())
        EXPECT_EQ(text.find(secret), std::string::npos) << what << " holds a secret of " << secret.size() << " bytes";
    std::smatch found;
    EXPECT_FALSE(std::regex_search(text, found, std::regex("[0-9a-fA-F]{64}")))
        << what << " holds a long hex run: " << found.str();
}

// The participants of the last statistics line: "HIGH:LOW/ROLES" each.
std::vector<std::string> ReportedParticipants(const std::string& statistics)
{
    std::vector<std::string> participants;
    std::smatch found;
    if (!std::regex_search(statistics, found, std::regex("meeting statistics meeting=" +
                                                         std::to_string(kMeetingNumber) + " .*participants=([^ \n]*)")))
        return participants;
    std::istringstream list(found[1].str());
    for (std::string entry; std::getline(list, entry, ',');)
        participants.push_back(entry);
    return participants;
}

std::string Logs(SessionProgram& o, SessionProgram& p1, SessionProgram& p2, const rdtest::FakeRouterProcess& router)
{
    return "O:\n" + o.Log() + "\n----\nP1:\n" + p1.Log() + "\n----\nP2:\n" + p2.Log() + "\n----\nrouter:\n" +
           FileText(router.Log()) + "\n----\nO's GUI:\n" + FileText(o.Record()) + "\n----\nP1's GUI:\n" +
           FileText(p1.Record()) + "\n----\nP2's GUI:\n" + FileText(p2.Record());
}

// Screen changes after the first frame that P1's desktop process sends on to O.
constexpr uint32_t kScreenTurns = 10;

// The "Decoded frame N: ..." lines from the marker on, by frame number.
std::map<uint32_t, std::string> DecodedFrames(const std::vector<std::string>& lines)
{
    std::map<uint32_t, std::string> frames;
    const std::regex frame("Decoded frame ([0-9]+): .*");
    for (const std::string& line : lines) {
        std::smatch found;
        const auto at = line.find("Decoded frame ");
        if (at == std::string::npos)
            continue;
        const std::string text = line.substr(at);
        if (std::regex_match(text, found, frame))
            frames.emplace(uint32_t(std::stoul(found[1].str())), text);
    }
    return frames;
}

// A number the router's counter line gives after `name` ("... dropped 12 ...").
long CounterAfter(const std::string& text, const std::string& name)
{
    std::smatch found;
    return std::regex_search(text, found, std::regex(name + " ([0-9]+)")) ? std::stol(found[1].str()) : -1;
}

void ExpectScreenReachesTheOrganizer(rdtest::XvfbScreen& drawing, SessionProgram& o, const rdtest::StartedDesktop& desktop,
                                     rdtest::FakeRouterProcess& router)
{
    const auto decodedAtO = [&] { return DecodedFrames(RecordLines(o.Record(), "Decoded frame ")); };
    ASSERT_TRUE(rdtest::Eventually([&] { return !decodedAtO().empty(); }, ProgramProcess::kWaitLimit))
        << FileText(o.Record());
    // Whole frames in turn with the picture, for datagrams enough that the lossy path shows, then
    // the picture's own change.
    for (uint32_t turn = 0; turn < kScreenTurns; ++turn) {
        const std::size_t before = decodedAtO().size();
        if (turn % 2 == 0)
            drawing.FillRectangle(0, 0, ScreenPicture::kWidth, ScreenPicture::kHeight, 0x102030u * (turn + 1));
        else
            ScreenPicture::Draw(drawing);
        ASSERT_TRUE(rdtest::Eventually([&] { return decodedAtO().size() > before; }, ProgramProcess::kWaitLimit))
            << "turn " << turn << ": " << FileText(o.Record());
    }
    const std::size_t beforeChange = decodedAtO().size();
    ScreenPicture::DrawChange(drawing);
    ASSERT_TRUE(rdtest::Eventually([&] { return decodedAtO().size() > beforeChange; }, ProgramProcess::kWaitLimit))
        << FileText(o.Record());
    const std::map<uint32_t, std::string> atO = decodedAtO();
    const std::map<uint32_t, std::string> atP1 = DecodedFrames(rdtest::OwnLines(desktop));
    // O's GUI may have come in after the stream's first frame; from its first on, none is missing.
    uint32_t expected = atO.begin()->first;
    for (const auto& [frame, line] : atO) {
        EXPECT_EQ(frame, expected++) << "no frame is missing at O: " << FileText(o.Record());
        const auto own = atP1.find(frame);
        ASSERT_NE(own, atP1.end()) << line << "\n" << FileText(desktop.LogFile());
        EXPECT_EQ(own->second, line);
    }
    EXPECT_NE(atO.begin()->second.find(": " + std::to_string(ScreenPicture::kWidth) + "x" +
                                       std::to_string(ScreenPicture::kHeight) + " crc32="),
              std::string::npos)
        << atO.begin()->second;
    // The change made a frame of its own, with other pixels than the picture before it.
    ASSERT_GE(atO.size(), 2u);
    EXPECT_NE(std::prev(atO.end(), 2)->second.substr(std::prev(atO.end(), 2)->second.find(':')),
              atO.rbegin()->second.substr(atO.rbegin()->second.find(':')));

    const std::size_t before = RecordLines(router.Log(), "udp counters:").size();
    ASSERT_TRUE(router.Signal(SIGRTMIN + 7));
    ASSERT_TRUE(rdtest::Eventually([&] { return RecordLines(router.Log(), "udp counters:").size() > before; },
                                   ProgramProcess::kWaitLimit))
        << FileText(router.Log());
    const std::string counters = RecordLines(router.Log(), "udp counters:").back();
    // P1's screen goes to the router: that way its datagrams were lost, duplicated or held back.
    const std::string toRouter = counters.substr(0, counters.find("to client"));
    EXPECT_GT(CounterAfter(toRouter, "dropped") + CounterAfter(toRouter, "duplicated") +
                  CounterAfter(toRouter, "reordered"),
              0)
        << counters;
}

void HoldsTheMeeting(rdtest::NetworkNamespace& ns, uint32_t keyVersion)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer displayO{ScreenPicture::XvfbScreenSize()};
    rdtest::XvfbServer displayP1{ScreenPicture::XvfbScreenSize()};
    if (!displayO.Available() || !displayP1.Available())
        GTEST_SKIP() << "no X server for the test: " << displayO.Problem() << displayP1.Problem();
    rdtest::XvfbScreen drawing(displayP1.Name());
    ASSERT_TRUE(drawing.Connected());
    ScreenPicture::Draw(drawing);

    rdtest::ScratchFolder files;
    const std::filesystem::path statistics = files.Path() / "statistics";
    rdtest::RoutedPeers peers(RouterArguments(keyVersion), MasterArguments(statistics));
    const rdtest::FakeRouterProcess& router = peers.router;
    const std::vector<std::string> udpToRouterOnly = {"-UDPToRouter", "YES", "-useUDP", "NO"};
    SessionProgram o(rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"), {}, displayO.Name());
    ASSERT_TRUE(rdtest::RoutedOnline(o)) << o.Program().Output() << o.Log();
    SessionProgram p1(Joined(rdtest::RoutedOnlineArguments(peers.master.Port(), "5941"), udpToRouterOnly), {},
                      displayP1.Name());
    ASSERT_TRUE(rdtest::RoutedOnline(p1)) << p1.Program().Output() << p1.Log();
    SessionProgram p2(rdtest::RoutedOnlineArguments(peers.master.Port(), "5942"));
    ASSERT_TRUE(rdtest::RoutedOnline(p2)) << p2.Program().Output() << p2.Log();
    ASSERT_EQ(o.Program().ComputerId(), kIdO);
    ASSERT_EQ(p1.Program().ComputerId(), kIdP1);
    ASSERT_EQ(p2.Program().ComputerId(), kIdP2);
    const auto logs = [&] { return Logs(o, p1, p2, router); };
    const ParticipantIdentifier participantO = ParticipantOf(kIdO);
    const ParticipantIdentifier participantP1 = ParticipantOf(kIdP1);

    // O hosts: the router admits the organizer at once, O makes the meeting's key, and its side
    // moves the meeting to its desktop process.
    const std::filesystem::path commandsO = o.Home() / "meeting-commands";
    rdtest::WriteStandInCommands(commandsO,
                                 {PresenterChange(participantO, participantP1), BCommand(kTypeEndSession, BCommand::ClassSessionControl)});
    const std::string screen = std::to_string(ScreenPicture::kWidth) + "x" + std::to_string(ScreenPicture::kHeight);
    ASSERT_TRUE(o.StartGuiProgram(RD_MEETING_GUI_PATH,
                                  Joined(GuiArguments("SPECIAL_ID_NEW_MEETING", kPassword, "Olga"),
                                         {"--commands", commandsO.string(), "--screen", screen})))
        << o.Log();
    ASSERT_TRUE(RecordShows(o.Record(), "answer ")) << o.Gui().Output() << o.Log();
    ASSERT_EQ(o.Answer(), "Success") << o.Log();
    const std::string keyCheckO = KeyCheckOf(o);
    ASSERT_FALSE(keyCheckO.empty()) << o.Log();
    std::optional<rdtest::StartedDesktop> desktopO;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(o.Program(), desktopO)) << logs();

    // P1 proves the password; O's GUI lets it in; P1 takes O's key over, of the version its
    // capabilities allow, and its session to the router goes over UDP.
    ASSERT_TRUE(p1.StartGuiProgram(RD_MEETING_GUI_PATH,
                                   Joined(GuiArguments(kMeeting, kPassword, "Pia"), {"--confirm-presenter", "1"})))
        << p1.Log();
    ASSERT_TRUE(RecordShows(p1.Record(), "answer ")) << p1.Gui().Output() << logs();
    ASSERT_EQ(p1.Answer(), "Success") << logs();
    ASSERT_TRUE(RecordShows(o.Record(), "consent session=")) << FileText(o.Record()) << logs();
    const std::vector<std::string> consents = RecordLines(o.Record(), "consent session=");
    ASSERT_EQ(consents.size(), 1u) << FileText(o.Record());
    EXPECT_EQ(rdtest::RecordFields(consents[0])["participant"], std::to_string(kIdP1)) << consents[0];
    const std::string version = "V" + std::to_string(keyVersion);
    EXPECT_TRUE(o.Program().WaitForLog("Send meeting sessionkey " + version + " to ")) << o.Log();
    ASSERT_TRUE(p1.Program().WaitForLog("Received meeting sessionkey " + version + " from ")) << logs();
    EXPECT_EQ(KeyCheckOf(p1), keyCheckO) << logs();
    EXPECT_TRUE(p1.Program().WaitForLog("UdpToRouter carrier made")) << logs();

    // P2's password is wrong: the router takes the one failed proof it allows, ends P2's session
    // and blocks P2's ID, and P2's GUI shows that authentication failed. P2's next join, with the
    // right password, is refused before any challenge, and its GUI shows the router's block. The
    // program's edition gives a repeated challenge up without asking its user: no prompt comes.
    ASSERT_TRUE(p2.StartGuiProgram(RD_MEETING_GUI_PATH,
                                   Joined(GuiArguments(kMeeting, kWrongPassword, "Pit"), {"--new-passwords", kPassword})))
        << p2.Log();
    ASSERT_TRUE(RecordShows(p2.Record(), "status IDS_STATUS_")) << FileText(p2.Record()) << logs();
    EXPECT_EQ(RecordLines(p2.Record(), "status IDS_STATUS_"),
              std::vector<std::string>{"status IDS_STATUS_AUTHENTICATIONFAILED"})
        << FileText(p2.Record());
    ASSERT_EQ(::kill(p2.Gui().Pid(), SIGTERM), 0);
    p2.Gui().WaitForExit();
    ASSERT_TRUE(p2.StartGuiProgram(RD_MEETING_GUI_PATH, GuiArguments(kMeeting, kPassword, "Pit"))) << p2.Log();
    ASSERT_TRUE(rdtest::Eventually([&] { return RecordLines(p2.Record(), "status IDS_STATUS_").size() >= 2; },
                                   ProgramProcess::kWaitLimit))
        << FileText(p2.Record()) << logs();
    EXPECT_EQ(RecordLines(p2.Record(), "status IDS_STATUS_").back(), "status IDS_STATUS_BLOCKED_BY_ROUTER");
    EXPECT_EQ(RecordLines(p2.Record(), "prompt "), std::vector<std::string>{}) << FileText(p2.Record());
    EXPECT_EQ(FileText(o.Record()).find("participant=" + std::to_string(kIdP2)), std::string::npos)
        << "O's GUI never heard of P2: " << FileText(o.Record());

    // O's registry and P1's agree, and hold O and P1.
    EXPECT_TRUE(rdtest::Eventually(
        [&] {
            const rdtest::StandInRegistry registry = rdtest::RegistryOfRecord(o.Record());
            return registry.roles.count(ParticipantText(participantO)) && registry.roles.count(ParticipantText(participantP1)) &&
                   registry == rdtest::RegistryOfRecord(p1.Record());
        },
        ProgramProcess::kWaitLimit))
        << "O: " << rdtest::RegistryOfRecord(o.Record()).Describe()
        << "\nP1: " << rdtest::RegistryOfRecord(p1.Record()).Describe();

    // O hands the presenter role to P1, which confirms: P1's side starts P1's desktop process
    // and turns to it, O's turns to its GUI.
    ASSERT_TRUE(SendNext(o));
    ASSERT_TRUE(RecordShows(p1.Record(), "presenter confirm participant=" + ParticipantText(participantP1)))
        << FileText(p1.Record()) << logs();
    std::optional<rdtest::StartedDesktop> desktopP1;
    ASSERT_NO_FATAL_FAILURE(rdtest::WaitForStartedDesktop(p1.Program(), desktopP1)) << logs();
    const std::string direction = "direction session=" + std::to_string(kSession);
    EXPECT_TRUE(RecordShows(p1.Record(), direction + " incoming=0 ")) << FileText(p1.Record());
    EXPECT_TRUE(RecordShows(o.Record(), direction + " incoming=1 ")) << FileText(o.Record());
    EXPECT_TRUE(p1.Program().WaitForLog("Process_SessionDirectionChange(): Switch direction from 2 to 4")) << p1.Log();
    EXPECT_TRUE(o.Program().WaitForLog("Process_SessionDirectionChange(): Switch direction from 4 to 2")) << o.Log();

    // P1's desktop process shows P1's screen on the meeting's stream, and O's GUI decodes every
    // update to the pixels P1's own decode holds, frame after frame, also after a change of the
    // picture; the router's UDP side dropped and duplicated datagrams on P1's link meanwhile.
    ASSERT_NO_FATAL_FAILURE(ExpectScreenReachesTheOrganizer(drawing, o, *desktopP1, peers.router)) << logs();

    // O ends the meeting: the router reports its three participants to the master.
    ASSERT_TRUE(SendNext(o));
    ASSERT_TRUE(rdtest::Eventually([&] { return ReportedParticipants(FileText(statistics)).size() >= 3; },
                                   ProgramProcess::kWaitLimit))
        << FileText(statistics) << logs();
    const std::vector<std::string> reported = ReportedParticipants(FileText(statistics));
    EXPECT_EQ(reported.size(), 3u) << FileText(statistics);
    for (const uint32_t client : {kIdO, kIdP1, kIdP2})
        EXPECT_TRUE(std::any_of(reported.begin(), reported.end(),
                                [&](const std::string& entry) { return entry.rfind(std::to_string(client) + ":", 0) == 0; }))
            << client << " in " << FileText(statistics);

    // Each ends on SIGTERM, in order; P2's second stand-in was answered as its first was.
    const int guiStatusP2 = RecordLines(p2.Record(), "answer ").back() == "answer Success" ? 0 : 1;
    o.StopAndExpectCleanExits();
    p1.StopAndExpectCleanExits();
    p2.StopAndExpectCleanExits(guiStatusP2);
    for (SessionProgram* side : {&o, &p1, &p2}) {
        rdtest::ExpectStopLineLast(side->Program());
        const std::vector<std::string> own = rdtest::OwnLines(side->Program());
        ASSERT_FALSE(own.empty());
        EXPECT_NE(own.back().find("rondelmark: shutting down"), std::string::npos) << own.back();
    }
    for (const std::optional<rdtest::StartedDesktop>* desktop : {&desktopO, &desktopP1}) {
        EXPECT_TRUE((*desktop)->WaitForExit());
        const std::vector<std::string> own = rdtest::OwnLines(**desktop);
        ASSERT_FALSE(own.empty());
        EXPECT_NE(own.back().find("rondelmark-desktop: shutting down"), std::string::npos) << own.back();
    }
    for (const int status : {peers.router.Stop(), peers.master.Stop()}) {
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    for (SessionProgram* side : {&o, &p1, &p2}) {
        const std::string name = side->Home().filename().string();
        ExpectNoSecret(name + "'s log", side->Log());
        ExpectNoSecret(name + "'s output", side->Program().Output());
        ExpectNoSecret(name + "'s stand-in output", side->Gui().Output());
        ExpectNoSecret(name + "'s stand-in record", FileText(side->Record()));
    }
    ExpectNoSecret("the router's log", FileText(router.Log()));
    ExpectNoSecret("the statistics", FileText(statistics));
}

TEST(MeetingAdmissionEndToEndTest, ThreeProgramsHoldAMeetingWithKeyVersion3)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { HoldsTheMeeting(ns, 3); });
}

TEST(MeetingAdmissionEndToEndTest, ThreeProgramsHoldAMeetingWithKeyVersion1WhereTheJoinerLacksTheCapability)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { HoldsTheMeeting(ns, 1); });
}

} // namespace
} // namespace meetingadmissionendtoendtest

#endif
