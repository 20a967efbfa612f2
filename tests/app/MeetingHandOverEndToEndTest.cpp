// Two built programs in one meeting through the fake master and the fake router, which
// authenticates the pair as a real router does: A hosts a video call (its side may run its pseudo
// router, parameter 107 false) and B joins it with the meeting's number and password (its side
// runs none). While the routing decision is open A's pseudo router routes the meeting: the router
// only carries the pair's meeting commands, so A's own participant can be reached through A's
// loopback alone. Asked to, A hands the meeting over to the router in order, and the router routes
// it from then on; both GUI stand-ins were synchronised in order, their registries agree, a role
// change by A reaches B, and the admin claim and the validated update that the router takes as B's
// change nothing. A meeting that ends while A's pseudo router still routes it reports its
// statistics, with both participants, to the fake master. All of it runs in a network namespace of
// its own, as the router listens on the keep-alive port.
#include "app/RoutedPrograms.h"

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_MEETING_GUI_PATH)

namespace meetinghandoverendtoendtest {
namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::SessionProgram;

constexpr const char* kPassword = "s3cret";
// The first meeting the fake master makes.
constexpr const char* kMeeting = "m40-000-001";
constexpr uint32_t kMeetingNumber = 40000001;
// The GUI session ID each stand-in asks for: the low word of its participant.
constexpr uint32_t kSession = 7;
constexpr uint32_t kRolePresenter = 1;
constexpr uint32_t kRoleSpectator = 2;
constexpr uint32_t kRoleOrganizer = 4;
constexpr uint8_t kMarkerType = 30;

std::string Text(const ParticipantIdentifier& participant)
{
    return std::to_string(participant.GetHigh()) + ":" + std::to_string(participant.GetLow());
}

// Each command as a 4-byte length and its wire form, as the stand-ins and the router read them.
void WriteCommands(const std::filesystem::path& path, const std::vector<BCommand>& commands)
{
    std::ofstream out(path, std::ios::binary);
    for (const BCommand& command : commands) {
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        for (int i = 0; i < 4; ++i)
            out.put(char(uint8_t(bytes.length >> (8 * i))));
        out.write(reinterpret_cast<const char*>(bytes.data.get()), bytes.length);
    }
}

BCommand Update(uint8_t code, uint32_t state)
{
    BCommand update(11, BCommand::ClassMeeting);
    update.SetParamU8(100, code);
    update.SetParamU32(101, state);
    update.SetParamU32(4, 0);
    return update;
}

BCommand ParticipantData(const ParticipantIdentifier& participant, uint32_t roles, const std::wstring& name,
                         uint32_t state)
{
    BCommand update = Update(252, state);
    update.SetParamBuffer(120, participant.ToBuffer());
    update.SetParamU32(121, roles);
    update.SetParamString(124, name);
    return update;
}

std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (const auto equals = word.find('='); equals != std::string::npos)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    return fields;
}

// The stand-in's "meeting ..." lines, in order of arrival.
std::vector<std::string> MeetingLines(const SessionProgram& side)
{
    return rdtest::RecordLines(side.Record(), "meeting ");
}

std::optional<std::size_t> IndexOf(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 0)
{
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return i;
    return std::nullopt;
}

bool Shows(const SessionProgram& side, const std::string& text)
{
    return rdtest::RecordShows(side.Record(), text);
}

// What a stand-in's registry says: each participant's last role word, and the last value of
// each of its rights (general rights, stream rights, stream access bits) by the right's key.
struct Registry {
    std::map<std::string, std::string> roles;
    std::map<std::string, std::string> rights;
    bool operator==(const Registry&) const = default;
};

Registry RegistryOf(const SessionProgram& side)
{
    Registry registry;
    for (const std::string& line : MeetingLines(side)) {
        auto fields = Fields(line);
        if (fields["CT"] != "11" || fields["participant"].empty())
            continue;
        if (fields["code"] == "252" && !fields["roles"].empty())
            registry.roles[fields["participant"]] = fields["roles"];
        const std::string& code = fields["code"];
        if (code == "249" || code == "250" || code == "254") {
            const std::string right = fields["right"].substr(0, fields["right"].find('/'));
            registry.rights[code + " " + fields["participant"] + " " + right] = fields["right"];
        }
    }
    return registry;
}

std::string Describe(const Registry& registry)
{
    std::string text;
    for (const auto& [participant, roles] : registry.roles)
        text += participant + " roles " + roles + "; ";
    for (const auto& [right, value] : registry.rights)
        text += right + " = " + value + "; ";
    return text;
}

// The lines of the router's log that begin its hand-over notes, in order.
std::vector<std::string> HandOverNotes(const rdtest::FakeRouterProcess& router)
{
    std::vector<std::string> notes;
    std::istringstream log(rdtest::FileText(router.Log()));
    for (std::string line; std::getline(log, line);)
        if (const auto at = line.find("meeting: hand-over from link "); at != std::string::npos)
            notes.push_back(line.substr(line.find(": ", at + 9) + 2));
    return notes;
}

// The stand-in's arguments for a meeting of the test: A hosts a video call, whose own participant
// is an Organizer; B joins by the meeting's ID as a spectator.
std::vector<std::string> GuiArguments(const std::string& meeting, const std::string& name,
                                      const std::filesystem::path& commands, bool videoCall)
{
    // Password-protected; a video call's flags also carry the default-session bit, by which the
    // program's own GUI, given the session by the hand-over, keeps the video call's options.
    return {"--connect", meeting, "--meeting-flags", videoCall ? "9" : "1", "--password", kPassword,
            "--video-call", videoCall ? "1" : "0",
            "--name", name, "--session", std::to_string(kSession), "--commands",
            commands.string()};
}

bool SendNext(SessionProgram& side)
{
    return ::kill(side.Gui().Pid(), SIGUSR1) == 0;
}

struct Meeting {
    explicit Meeting(const std::vector<std::string>& routerExtra)
        : peers(Joined({"--meeting-router", "1", "--meeting-authentication", "0,1"}, routerExtra),
                {"--meeting-password", kPassword, "--statistics-log", statistics.Path().string() + "/statistics"})
    {
    }

    static std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
    {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    }

    std::filesystem::path StatisticsLog() const { return statistics.Path() / "statistics"; }

    rdtest::ScratchFolder statistics;
    rdtest::RoutedPeers peers;
};

// The two programs and the participants they join as.
struct Sides {
    SessionProgram& a;
    SessionProgram& b;
    ParticipantIdentifier participantA;
    ParticipantIdentifier participantB;
};

// Each stand-in's commands go in its program's home, which the program's user can read.
void HostAndJoin(const Sides& sides, const rdtest::FakeRouterProcess& router, const std::vector<BCommand>& commandsOfA,
                 const std::vector<BCommand>& commandsOfB)
{
    const std::filesystem::path commandsA = sides.a.Home() / "meeting-commands";
    const std::filesystem::path commandsB = sides.b.Home() / "meeting-commands";
    WriteCommands(commandsA, commandsOfA);
    WriteCommands(commandsB, commandsOfB);
    ASSERT_TRUE(sides.a.StartGuiProgram(RD_MEETING_GUI_PATH, GuiArguments("SPECIAL_ID_NEW_MEETING", "Alice", commandsA, true)))
        << sides.a.Log();
    ASSERT_TRUE(Shows(sides.a, "answer ")) << sides.a.Gui().Output() << sides.a.Log();
    ASSERT_EQ(sides.a.Answer(), "Success") << sides.a.Log();
    ASSERT_TRUE(rdtest::RouterLogShows(router, std::string("meeting ") + std::to_string(kMeetingNumber) + ": link"))
        << rdtest::FileText(router.Log());
    ASSERT_TRUE(sides.b.StartGuiProgram(RD_MEETING_GUI_PATH, GuiArguments(kMeeting, "Bob", commandsB, false))) << sides.b.Log();
    ASSERT_TRUE(Shows(sides.b, "answer ")) << sides.b.Gui().Output() << sides.b.Log();
    ASSERT_EQ(sides.b.Answer(), "Success") << sides.b.Log() << "\n----\n" << rdtest::FileText(router.Log());
    // Each side heard its authentication result; A's may run its pseudo router, B's not.
    ASSERT_TRUE(rdtest::RouterLogShows(router, " routes its meeting")) << rdtest::FileText(router.Log());
    EXPECT_TRUE(sides.b.Program().WaitForLog("PseudoRouter has been stopped")) << sides.b.Log();
    EXPECT_FALSE(sides.a.Program().FindInLog("PseudoRouter has been stopped")) << sides.a.Log();
    // A's manager is the admin: it holds both participants, and so does B's, which A synchronised.
    for (SessionProgram* side : {&sides.a, &sides.b})
        for (const ParticipantIdentifier& participant : {sides.participantA, sides.participantB})
            ASSERT_TRUE(Shows(*side, "code=252 state=3 participant=" + Text(participant)))
                << side->Gui().Output() << rdtest::FileText(side->Record()) << side->Log() << "\n----\n"
                << rdtest::FileText(router.Log());
}

Sides Online(SessionProgram& a, SessionProgram& b)
{
    const ParticipantIdentifier participantA =
        ParticipantIdentifier::FromClientAndSession(int32_t(a.Program().ComputerId()), kSession);
    const ParticipantIdentifier participantB =
        ParticipantIdentifier::FromClientAndSession(int32_t(b.Program().ComputerId()), kSession);
    // B went online first: its ID, and so its participant, is the smaller.
    EXPECT_LT(participantB.GetHigh(), participantA.GetHigh());
    return {a, b, participantA, participantB};
}

// B online before A, so that an Organizer B loses the admin tie-break to A.
void StartOnline(const rdtest::RoutedPeers& peers, std::optional<SessionProgram>& a, std::optional<SessionProgram>& b)
{
    b.emplace(rdtest::RoutedOnlineArguments(peers.master.Port(), "5941"));
    ASSERT_TRUE(rdtest::RoutedOnline(*b)) << b->Program().Output() << b->Log();
    a.emplace(rdtest::RoutedOnlineArguments(peers.master.Port(), "5940"));
    ASSERT_TRUE(rdtest::RoutedOnline(*a)) << a->Program().Output() << a->Log();
}

// Each GUI that runs the session asks for its synchronisation and the stand-in hears every one
// the network side starts: the stand-in's own, and that of the program's own GUI once the
// meeting's hand-over gave it the session, unless that request came while the stand-in's was
// still under way and was served by it. Within each, after its start the own participant first,
// then the others the registry held (none, for the host's own, which was synchronised alone), and
// its end (class 6 type 13).
void ExpectSynchronisedInOrder(SessionProgram& side, const ParticipantIdentifier& own,
                               std::optional<ParticipantIdentifier> other)
{
    ASSERT_TRUE(Shows(side, "meeting CT=13")) << rdtest::FileText(side.Record());
    const std::string ownGui = "SessionManagerClient: session " + std::to_string(kSession) + " started";
    const std::size_t guis = side.Program().FindInLog(ownGui) ? 2 : 1;
    const std::vector<std::string> lines = MeetingLines(side);
    EXPECT_LE(std::size_t(std::count(lines.begin(), lines.end(), "meeting sync start")), guis)
        << "one synchronisation per GUI at most\n" << rdtest::FileText(side.Record());
    std::optional<std::size_t> start = IndexOf(lines, "meeting sync start");
    ASSERT_TRUE(start) << rdtest::FileText(side.Record());
    for (bool standIn = true; start; standIn = false) {
        SCOPED_TRACE(standIn ? "the stand-in's synchronisation" : "the program's own GUI's synchronisation");
        const auto next = IndexOf(lines, "meeting sync start", *start + 1);
        const auto first = IndexOf(lines, "code=252", *start);
        const auto end = IndexOf(lines, "meeting CT=13", *start);
        ASSERT_TRUE(first && end) << rdtest::FileText(side.Record());
        EXPECT_NE(lines[*first].find("participant=" + Text(own)), std::string::npos) << rdtest::FileText(side.Record());
        EXPECT_LT(*first, *end);
        EXPECT_TRUE(!next || *end < *next) << "one synchronisation after the other";
        if (standIn && other) {
            const auto second = IndexOf(lines, "code=252 state=3 participant=" + Text(*other), *first + 1);
            ASSERT_TRUE(second) << rdtest::FileText(side.Record());
            EXPECT_LT(*second, *end) << rdtest::FileText(side.Record());
        }
        start = next;
    }
}

void RoutedByTheHostThenHandedOver(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::ScratchFolder files;
    const std::filesystem::path forged = files.Path() / "forged";
    Meeting meeting({"--forge", forged.string()});
    const rdtest::FakeRouterProcess& router = meeting.peers.router;
    std::optional<SessionProgram> startedA;
    std::optional<SessionProgram> startedB;
    StartOnline(meeting.peers, startedA, startedB);
    ASSERT_FALSE(::testing::Test::HasFailure());
    SessionProgram& a = *startedA;
    SessionProgram& b = *startedB;
    const Sides sides = Online(a, b);

    // A makes B a presenter besides an Organizer; the router takes B's claim of the admin role for itself (B, a spectator
    // promoted to Organizer in a video call, loses the tie-break to A) and a validated update as
    // B's, and a notice after them that shows A's side has read them.
    BCommand claim = Update(243, 3);
    claim.SetParamBuffer(170, sides.participantB.ToBuffer());
    // A meeting command of a type the meeting leaves to the participants' processes.
    BCommand notice(kMarkerType, BCommand::ClassMeeting);
    notice.SetParamU32(4, 0);
    WriteCommands(forged, {claim, ParticipantData(sides.participantA, kRoleSpectator, L"Alice", 3), notice});

    HostAndJoin(sides, router, {ParticipantData(sides.participantB, kRolePresenter | kRoleOrganizer, L"Bob", 1)}, {});
    ASSERT_FALSE(::testing::Test::HasFailure());
    // A's own participant was reached through A's loopback: the router carried the pair's
    // commands and joined nobody itself.
    EXPECT_TRUE(Shows(a, "meeting CT=4 participant=" + Text(sides.participantA))) << rdtest::FileText(a.Record());
    EXPECT_EQ(rdtest::FileText(router.Log()).find(" joined as "), std::string::npos) << rdtest::FileText(router.Log());
    ExpectSynchronisedInOrder(a, sides.participantA, std::nullopt);
    ExpectSynchronisedInOrder(b, sides.participantB, sides.participantA);

    // The hand-over: step 2 with the option value of a video call, A's own participant, B's,
    // each stream before its subscribers, step 3; then the router routes the meeting.
    ASSERT_TRUE(router.Signal(SIGRTMIN + 8));
    ASSERT_TRUE(rdtest::RouterLogShows(router, "ends, the router routes the meeting"))
        << rdtest::FileText(router.Log()) << a.Log();
    const std::vector<std::string> notes = HandOverNotes(router);
    ASSERT_GE(notes.size(), 4u) << rdtest::FileText(router.Log());
    EXPECT_EQ(notes.front(), "begins, option value 2");
    EXPECT_EQ(notes[1].rfind("participant " + Text(sides.participantA) + " of link ", 0), 0u) << notes[1];
    EXPECT_EQ(notes[2].rfind("participant " + Text(sides.participantB) + " of link ", 0), 0u) << notes[2];
    EXPECT_EQ(notes.back(), "ends, the router routes the meeting");
    std::vector<std::string> streams;
    for (std::size_t i = 3; i + 1 < notes.size(); ++i) {
        if (notes[i].rfind("stream ", 0) == 0) {
            streams.push_back(notes[i].substr(7, notes[i].find(' ', 7) - 7));
            continue;
        }
        const auto to = notes[i].find(" to stream ");
        ASSERT_EQ(notes[i].rfind("subscription of ", 0), 0u) << notes[i];
        ASSERT_NE(to, std::string::npos) << notes[i];
        EXPECT_FALSE(streams.empty() || streams.back() != notes[i].substr(to + 11)) << "each subscriber after its stream";
    }

    // The forgeries change nothing on A's side, which stays the admin: its role change for B
    // still reaches B, with the presenter's rights.
    ASSERT_TRUE(router.Signal(SIGRTMIN + 9));
    ASSERT_TRUE(Shows(a, "meeting CT=" + std::to_string(kMarkerType) + " source=" + Text(sides.participantB)))
        << rdtest::FileText(a.Record()) << a.Log() << "\n----\n" << rdtest::FileText(router.Log());
    const std::string recordA = rdtest::FileText(a.Record());
    EXPECT_EQ(recordA.find("code=243 state=3 participant=" + Text(sides.participantB)), std::string::npos) << recordA;
    EXPECT_EQ(recordA.find("participant=" + Text(sides.participantA) + " roles=" + std::to_string(kRoleSpectator)),
              std::string::npos)
        << recordA;
    const Registry before = RegistryOf(a);
    ASSERT_TRUE(SendNext(a));
    const std::string presenter =
        "code=252 state=3 participant=" + Text(sides.participantB) + " roles=" + std::to_string(kRolePresenter | kRoleOrganizer);
    ASSERT_TRUE(Shows(b, presenter)) << rdtest::FileText(b.Record()) << b.Log();
    ASSERT_TRUE(Shows(a, presenter)) << rdtest::FileText(a.Record());
    // Both registries agree: participants, roles and rights, once the last change has come.
    EXPECT_TRUE(rdtest::Eventually([&] { return RegistryOf(a) == RegistryOf(b); }, rdtest::ProgramProcess::kWaitLimit))
        << "A: " << Describe(RegistryOf(a)) << "\nB: " << Describe(RegistryOf(b));
    const Registry after = RegistryOf(b);
    const auto rolesA = after.roles.find(Text(sides.participantA));
    ASSERT_NE(rolesA, after.roles.end()) << Describe(after);
    EXPECT_NE(std::stoul(rolesA->second) & kRoleOrganizer, 0u) << "A keeps its role: " << Describe(after);
    EXPECT_NE(before.rights, after.rights) << "the presenter's rights came with the role: " << Describe(after);

    a.StopAndExpectCleanExits();
    b.StopAndExpectCleanExits();
}

void StatisticsOfAMeetingTheHostRouted(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    Meeting meeting({});
    const rdtest::FakeRouterProcess& router = meeting.peers.router;
    std::optional<SessionProgram> startedA;
    std::optional<SessionProgram> startedB;
    StartOnline(meeting.peers, startedA, startedB);
    ASSERT_FALSE(::testing::Test::HasFailure());
    SessionProgram& a = *startedA;
    SessionProgram& b = *startedB;
    const Sides sides = Online(a, b);
    // A's GUI ends its session (class 2, type 4).
    HostAndJoin(sides, router, {BCommand(4, BCommand::ClassSessionControl)}, {});
    ASSERT_FALSE(::testing::Test::HasFailure());

    ASSERT_TRUE(SendNext(a));
    const std::string line = "meeting statistics meeting=" + std::to_string(kMeetingNumber) + " peak=2 ";
    ASSERT_TRUE(rdtest::Eventually([&] { return rdtest::FileText(meeting.StatisticsLog()).find(line) != std::string::npos; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << rdtest::FileText(meeting.StatisticsLog()) << a.Log() << "\n----\n" << rdtest::FileText(router.Log());
    const std::string statistics = rdtest::FileText(meeting.StatisticsLog());
    EXPECT_NE(statistics.find(" option=2 "), std::string::npos) << statistics;
    for (const ParticipantIdentifier& participant : {sides.participantA, sides.participantB})
        EXPECT_NE(statistics.find(Text(participant) + "/"), std::string::npos) << statistics;
    EXPECT_EQ(statistics.find(" control=0 "), std::string::npos) << statistics;

    a.StopAndExpectCleanExits();
    b.StopAndExpectCleanExits();
}

// The router, told to, sends the meeting's conference information (class 8, type 7: the mode in
// 100, the text in 102) to both sides: each side's network part hands it to its GUI (class 2,
// type 21).
void ConferenceInformationReachesBothGuis(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::ScratchFolder files;
    const std::filesystem::path info = files.Path() / "conference-info";
    constexpr uint8_t kClassMeetingAuthentication = 8;
    BCommand conference(7, kClassMeetingAuthentication);
    conference.SetParamU32(100, 2);
    conference.SetParamString(102, L"Dial 555 0199 and enter 4711.");
    WriteCommands(info, {conference});
    Meeting meeting({"--conference-info", info.string()});
    const rdtest::FakeRouterProcess& router = meeting.peers.router;
    std::optional<SessionProgram> startedA;
    std::optional<SessionProgram> startedB;
    StartOnline(meeting.peers, startedA, startedB);
    ASSERT_FALSE(::testing::Test::HasFailure());
    SessionProgram& a = *startedA;
    SessionProgram& b = *startedB;
    HostAndJoin(Online(a, b), router, {}, {});
    ASSERT_FALSE(::testing::Test::HasFailure());

    ASSERT_TRUE(router.SendConferenceInfo());
    EXPECT_TRUE(rdtest::RouterLogShows(router, "conference information sent to link")) << rdtest::FileText(router.Log());
    for (SessionProgram* side : {&a, &b})
        EXPECT_TRUE(Shows(*side, " CC=2 CT=21 ")) << rdtest::FileText(side->Record()) << side->Log() << "\n----\n"
                                                  << rdtest::FileText(router.Log());
    a.StopAndExpectCleanExits();
    b.StopAndExpectCleanExits();
}

TEST(MeetingHandOverEndToEndTest, TheHostsPseudoRouterRoutesTheMeetingUntilItHandsItOverToTheRouter)
{
    rdtest::RunInOwnNetworkNamespace(RoutedByTheHostThenHandedOver);
}

TEST(MeetingHandOverEndToEndTest, AMeetingThatEndsWhileTheHostRoutesItReportsBothParticipantsToTheMaster)
{
    rdtest::RunInOwnNetworkNamespace(StatisticsOfAMeetingTheHostRouted);
}

TEST(MeetingHandOverEndToEndTest, TheRoutersConferenceInformationReachesTheGuiOfEachSide)
{
    rdtest::RunInOwnNetworkNamespace(ConferenceInformationReachesBothGuis);
}

} // namespace
} // namespace meetinghandoverendtoendtest

#endif
