// The receiving side of a transceiver instance over session streams, driven by the commands a
// sender would send: the questions about existing files, unusable targets, the Chunks it takes
// and refuses, names that try to leave the target folder, and the bounds a partner meets.
#include "DataTransceiverInstanceRDStreamsFixture.h"

#include "core/LogRepeatLimiter.h"
#include "support/LogCapture.h"
#include "support/MeetingCommands.h"

#include <unistd.h>

#include <algorithm>

namespace rdstreamstest {
namespace {

using namespace rddatatransceiver;

// Commands of a sender, as the receiving instance gets them from the participant `from`.
class ScriptedSender {
public:
    explicit ScriptedSender(rdhelper::ParticipantIdentifier from, uint32_t transceiverId = kTransceiverId)
        : m_from(from), m_transceiverId(transceiverId)
    {
    }

    BCommand List(const LegacyFileInfoGroup& group) const
    {
        BCommand command = MakeInfosFileList(m_transceiverId, Block(group));
        command.SetParticipantId(m_from);
        return command;
    }
    BCommand GroupOf(uint32_t id, const LegacyFileInfoGroup& group) const
    {
        BCommand command = MakeInfosGroup(m_transceiverId, id, id, false, Block(group));
        command.SetParticipantId(m_from);
        return command;
    }
    BCommand Chunk(uint32_t id) const
    {
        ChunksCommand command;
        command.SetParamU32(1, m_transceiverId);
        command.SetParamU32(2, id);
        command.SetParticipantId(m_from);
        return command;
    }
    BCommand Data(uint32_t id, const std::string& bytes) const
    {
        BCommand command = Chunk(id);
        command.SetParam(4, bytes.data(), int32_t(bytes.size()));
        return command;
    }
    BCommand Fin(uint32_t id, uint8_t value) const
    {
        BCommand command = Chunk(id);
        command.SetParamU8(6, value);
        return command;
    }
    BCommand Cancel(uint32_t id, uint8_t value) const
    {
        BCommand command = Chunk(id);
        command.SetParamU8(7, value);
        return command;
    }

private:
    rdhelper::ParticipantIdentifier m_from;
    uint32_t m_transceiverId;
};

class ReceiveFixture : public StreamsPairFixture {
protected:
    // Alice's list of the entries, each a file stream she registered first, as the session
    // announces a stream before its owner can list it.
    void Offer(std::initializer_list<LegacyFileInfo> entries)
    {
        for (const LegacyFileInfo& entry : entries)
            if (!pair.OwnsStream(PseudoSocketPair::A, entry.GetID()))
                ASSERT_TRUE(pair.AnnounceFileStream(PseudoSocketPair::A, entry.GetID()));
        ASSERT_TRUE(receiver.instance->ProcessInfosCommand(alice.List(Group(entries))));
    }
    // Requests one offered file and opens its reception with the group given.
    void Receive(uint32_t id, const LegacyFileInfoGroup& group)
    {
        ASSERT_TRUE(receiver.instance->RequestFiles({id}, target.Path().wstring(), 0));
        ASSERT_TRUE(receiver.instance->ProcessInfosCommand(alice.GroupOf(id, group)));
    }
    std::vector<uint32_t> SubscribedIds() const
    {
        std::vector<uint32_t> ids;
        for (const auto& [id, on] : Subscriptions(pair, PseudoSocketPair::B))
            if (on)
                ids.push_back(id);
        return ids;
    }
    bool Unsubscribed(uint32_t id) const
    {
        for (const auto& [stream, on] : Subscriptions(pair, PseudoSocketPair::B))
            if (stream == id && !on)
                return true;
        return false;
    }

    ScriptedSender alice{pair[PseudoSocketPair::A].participant};
};

TEST_F(ReceiveFixture, ConflictAnswersDecideWhatIsRequested)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> answers; // one per question, in order
        int32_t mode;
        std::vector<uint32_t> questionsStanding; // the standing choice each question carried
        std::vector<uint32_t> requested;
    };
    const Case cases[] = {
        {"take all", {5, 1, 1}, 0, {0, 4, 4}, {31, 32, 33}},
        {"skip all", {3, 4, 4}, 0, {0, 2, 2}, {}},
        {"skip one", {2, 4, 4}, 0, {0, 0, 0}, {32, 33}},
        {"stop", {1}, 0, {0}, {}},
        {"take each", {4, 4, 4}, 0, {0, 0, 0}, {31, 32, 33}},
        {"check only", {4, 4, 4}, 2, {0, 0, 0}, {}},
        {"no questions", {}, 3, {}, {31, 32, 33}},
    };
    for (const char* name : {"e1", "e2", "e3"})
        WriteFile(target.Path() / name, "old");
    Offer({Entry(31, "e1", 3), Entry(32, "e2", 3), Entry(33, "e3", 3)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.ClearEvents();
        size_t asked = 0;
        receiver.SetAnswer([&](const LegacyFileEventObject& event) -> uint32_t {
            if (event.GetType() != FileEventFileExists)
                return 0;
            return asked < c.answers.size() ? c.answers[asked++] : 0;
        });
        const size_t before = SubscribedIds().size();
        ASSERT_TRUE(receiver.instance->RequestFiles({31, 32, 33}, target.Path().wstring(), c.mode));
        const auto questions = receiver.EventsOf(FileEventFileExists);
        ASSERT_EQ(questions.size(), c.questionsStanding.size());
        for (size_t i = 0; i < questions.size(); ++i) {
            EXPECT_EQ(questions[i].GetFileID(), 31 + i);
            EXPECT_EQ(questions[i].GetConflictArgument(), int32_t(3 - i));
            EXPECT_EQ(uint32_t(questions[i].GetStandingChoice()), c.questionsStanding[i]) << i;
            EXPECT_EQ(fs::path(questions[i].GetPath()), target.Path() / ("e" + std::to_string(i + 1)));
        }
        const std::vector<uint32_t> all = SubscribedIds();
        EXPECT_EQ(std::vector<uint32_t>(all.begin() + std::ptrdiff_t(before), all.end()), c.requested);
        EXPECT_TRUE(receiver.instance->CancelAllReceptions());
    }
}

// A file the user agreed to replace is replaced; an existing file is never replaced unasked.
TEST_F(ReceiveFixture, OnlyAConfirmedFileIsOverwritten)
{
    WriteFile(target.Path() / "keep", "old");
    WriteFile(target.Path() / "replace", "old");
    Offer({Entry(41, "keep", 3), Entry(42, "replace", 3)});
    // Both existing; the first answered "take" is replaced, the other refused by the writer
    // because the file appeared after the check.
    receiver.SetAnswer([](const LegacyFileEventObject& event) -> uint32_t {
        return event.GetType() == FileEventFileExists ? ConflictTakeFile : 0;
    });
    ASSERT_TRUE(receiver.instance->RequestFiles({42}, target.Path().wstring(), 0));
    ASSERT_TRUE(receiver.instance->ProcessInfosCommand(alice.GroupOf(42, Group({Entry(42, "replace", 3)}))));
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Data(42, "new")));
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Fin(42, 1)));
    EXPECT_EQ(ReadFile(target.Path() / "replace"), "new");

    fs::remove(target.Path() / "keep");
    ASSERT_TRUE(receiver.instance->RequestFiles({41}, target.Path().wstring(), 0));
    WriteFile(target.Path() / "keep", "old");
    EXPECT_FALSE(receiver.instance->ProcessInfosCommand(alice.GroupOf(41, Group({Entry(41, "keep", 3)}))));
    EXPECT_EQ(ReadFile(target.Path() / "keep"), "old");
    ASSERT_EQ(receiver.EventsOf(FileEventTargetNotUsable).size(), 1u);
    EXPECT_EQ(receiver.EventsOf(FileEventTargetNotUsable)[0].GetFileID(), 41u);
    EXPECT_TRUE(Unsubscribed(41));
}

// The user agrees to replace the file named in the question: a partner that renames the file
// while the question is open does not turn that answer into one for another existing file.
TEST_F(ReceiveFixture, AnOverwriteAnswerHoldsOnlyForTheNameAsked)
{
    WriteFile(target.Path() / "asked", "old");
    WriteFile(target.Path() / "precious", "old");
    Offer({Entry(43, "asked", 3)});
    receiver.SetAnswer([this](const LegacyFileEventObject& event) -> uint32_t {
        if (event.GetType() != FileEventFileExists)
            return 0;
        EXPECT_EQ(fs::path(event.GetPath()), target.Path() / "asked");
        Offer({Entry(43, "precious", 3)});
        return ConflictTakeFile;
    });
    ASSERT_TRUE(receiver.instance->RequestFiles({43}, target.Path().wstring(), 0));
    EXPECT_FALSE(receiver.instance->ProcessInfosCommand(alice.GroupOf(43, Group({Entry(43, "precious", 3)}))));
    receiver.instance->ProcessChunksCommand(alice.Data(43, "new"));
    EXPECT_EQ(ReadFile(target.Path() / "precious"), "old");
    EXPECT_EQ(ReadFile(target.Path() / "asked"), "old");
}

TEST_F(ReceiveFixture, ATargetThatCannotBeWrittenReportsEvent14AndRequestsNothing)
{
    Offer({Entry(51, "f", 1)});
    WriteFile(target.Path() / "plain-file", "x");
    fs::create_directory(target.Path() / "read-only");
    fs::permissions(target.Path() / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    std::vector<fs::path> targets = {target.Path() / "missing", target.Path() / "plain-file"};
    // Permission bits do not hold back the superuser.
    if (::geteuid() != 0)
        targets.push_back(target.Path() / "read-only");
    for (const fs::path& folder : targets) {
        receiver.ClearEvents();
        EXPECT_FALSE(receiver.instance->RequestFiles({51}, folder.wstring(), 0)) << folder;
        ASSERT_EQ(receiver.EventsOf(FileEventTargetNotUsable).size(), 1u) << folder;
        EXPECT_EQ(receiver.EventsOf(FileEventTargetNotUsable)[0].GetPath(), folder.wstring());
    }
    EXPECT_TRUE(SubscribedIds().empty());
    fs::permissions(target.Path() / "read-only", fs::perms::owner_all);
}

TEST_F(ReceiveFixture, ChunksCommandsEndAbortOrCancelTheCurrentFile)
{
    rdtest::LogCapture log;
    Offer({Entry(61, "f", 6)});
    Receive(61, Group({Entry(61, "f", 6)}));
    const fs::path file = target.Path() / "f";
    ASSERT_TRUE(fs::exists(file));

    struct Case {
        const char* what;
        BCommand command;
        bool result;
        const char* logged;
    };
    ChunksCommand withoutId;
    withoutId.SetParamU32(1, kTransceiverId);
    withoutId.SetParam(4, "x", 1);
    withoutId.SetParticipantId(pair[PseudoSocketPair::A].participant);
    BCommand nothing = alice.Chunk(61);
    const Case refused[] = {
        {"fin 3", alice.Fin(61, 3), false, "Received malformed FileStream_Fin packet"},
        {"no ID", withoutId, false, "Received packet without fileID"},
        {"neither data nor fin", nothing, false, "Received malformed packet"},
        {"cancel 3", alice.Cancel(61, 3), false, "could not process RDCmdDataTransceiverChunks command"},
        {"unknown reception", alice.Data(62, "x"), false, nullptr},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(receiver.instance->ProcessChunksCommand(c.command), c.result) << c.what;
        if (c.logged)
            EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.what;
    }
    // None of them touched the reception.
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Data(61, "abc")));
    EXPECT_EQ(ReadFile(file), "abc");

    // Abort: the partial file goes, the reception waits for its cancel.
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Fin(61, 2)));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(receiver.EventsOf(FileEventAbortedBySender).size(), 1u);
    EXPECT_EQ(receiver.EventsOf(FileEventAbortedBySender)[0].GetFileID(), 61u);
    EXPECT_FALSE(Unsubscribed(61));

    // Cancel: a new reception's partial file goes, the reception ends and unsubscribes.
    Receive(61, Group({Entry(61, "f", 6)}));
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Data(61, "ab")));
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Cancel(61, 1)));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(receiver.EventsOf(FileEventReceptionCancelled).size(), 1u);
    EXPECT_TRUE(Unsubscribed(61));
    EXPECT_FALSE(receiver.instance->ProcessChunksCommand(alice.Data(61, "late")));
    EXPECT_FALSE(fs::exists(file));
}

// A folder entry is created and passed over at once; the files after it wait for their data.
// Names are a partner's: none of them may lead out of the target folder, and a reception whose
// group does not match what was requested writes nothing, while the other receptions go on.
TEST_F(ReceiveFixture, NamesThatLeaveTheTargetFolderAreRefusedAndTheOtherFilesGoOn)
{
    rdtest::ScratchFolder outside;
    // The announced names: only the plain ones are offered at all.
    Offer({Entry(81, "../x", 1), Entry(82, "/abs", 1), Entry(83, "a/b", 1),
           Entry(84, std::string("con\0", 4), 1), Entry(85, "..", 1), Entry(86, "fine", 4), Entry(87, "d", 0, true),
           Entry(88, "other", 2)});
    std::set<uint32_t> offered;
    const LegacyFileInfoGroup remote = receiver.instance->GetRemoteFileInfos();
    for (const auto& entry : remote.Records())
        offered.insert(entry.GetID());
    EXPECT_EQ(offered, (std::set<uint32_t>{86, 87, 88}));

    const auto before = Listing(outside.Path());
    ASSERT_TRUE(receiver.instance->RequestFiles({86, 87, 88}, target.Path().wstring(), 0));
    const std::string escape = fs::relative(outside.Path(), target.Path()).string();
    struct Case {
        const char* what;
        uint32_t id;
        LegacyFileInfoGroup group;
    };
    const Case hostile[] = {
        {"renamed first entry", 88, Group({Entry(88, "../" + escape + "/other", 2)})},
        {"another ID first", 87, Group({Entry(86, "fine", 4)})},
    };
    for (const Case& c : hostile) {
        EXPECT_FALSE(receiver.instance->ProcessInfosCommand(alice.GroupOf(c.id, c.group))) << c.what;
        EXPECT_TRUE(Unsubscribed(c.id)) << c.what;
    }
    // Any later entry that is no single name component fails the whole group: none is left out.
    for (const std::string& name : {"../" + escape + "/y", (outside.Path() / "z").string(), std::string("e/f"),
                                    std::string("d\0g", 4), std::string(".."), std::string()}) {
        ASSERT_TRUE(receiver.instance->RequestFiles({87}, target.Path().wstring(), 3));
        EXPECT_FALSE(receiver.instance->ProcessInfosCommand(
            alice.GroupOf(87, Group({Entry(87, "d", 0, true), Entry(91, name, 1)}))))
            << name;
        EXPECT_FALSE(receiver.instance->ProcessChunksCommand(alice.Data(87, "z"))) << name;
    }
    EXPECT_EQ(receiver.EventsOf(FileEventTargetNotUsable).size(), 8u);

    // The plain file goes on undisturbed.
    ASSERT_TRUE(receiver.instance->ProcessInfosCommand(alice.GroupOf(86, Group({Entry(86, "fine", 4)}))));
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Data(86, "good")));
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Fin(86, 1)));
    EXPECT_EQ(ReadFile(target.Path() / "fine"), "good");

    EXPECT_EQ(Listing(outside.Path()), before);
    std::set<std::string> inside;
    for (const auto& [path, size] : Listing(target.Path()))
        inside.insert(path);
    EXPECT_EQ(inside, (std::set<std::string>{"fine"}));
}

TEST_F(ReceiveFixture, OnlyTheOwnerOfAFileWritesIntoItsReception)
{
    rdtest::LogCapture log;
    Offer({Entry(101, "owned", 4)});
    // Another participant cannot take the file over by announcing its ID.
    const ScriptedSender mallory(rdhelper::ParticipantIdentifier(0x7A0003, 3));
    EXPECT_TRUE(receiver.instance->ProcessInfosCommand(mallory.List(Group({Entry(101, "owned", 4)}, L"Mallory"))));
    ASSERT_EQ(receiver.instance->GetRemoteFileInfos().Size(), 1u);
    EXPECT_EQ(receiver.instance->GetRemoteFileInfos().At(0).GetOwner(), pair[PseudoSocketPair::A].participant);

    ASSERT_TRUE(receiver.instance->RequestFiles({101}, target.Path().wstring(), 0));
    EXPECT_FALSE(receiver.instance->ProcessInfosCommand(mallory.GroupOf(101, Group({Entry(101, "owned", 4)}))));
    ASSERT_TRUE(receiver.instance->ProcessInfosCommand(alice.GroupOf(101, Group({Entry(101, "owned", 4)}))));
    for (const BCommand& command : {mallory.Data(101, "evil"), mallory.Fin(101, 2), mallory.Cancel(101, 1),
                                    mallory.Fin(101, 1)})
        EXPECT_FALSE(receiver.instance->ProcessChunksCommand(command));
    EXPECT_NE(log.Text().find("from a participant that does not own it"), std::string::npos);
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Data(101, "good")));
    EXPECT_TRUE(receiver.instance->ProcessChunksCommand(alice.Fin(101, 1)));
    EXPECT_EQ(ReadFile(target.Path() / "owned"), "good");
}

// A file's ID is its stream's: before its owner announces it, another participant cannot claim
// a stream the owner registered.
TEST_F(ReceiveFixture, AFileListCannotClaimAStreamAnotherParticipantRegistered)
{
    WriteFile(source.Path() / "shared", "alice's");
    ASSERT_TRUE(sender.instance->AddFile((source.Path() / "shared").wstring(), true));
    ASSERT_TRUE(sender.instance->RegisterFileStreams(true));
    ASSERT_TRUE(Eventually([&] { return sender.instance->GetLocalFileInfos().Size() == 1; }));
    const uint32_t id = sender.instance->GetLocalFileInfos().At(0).GetID();
    ASSERT_TRUE(Eventually([&] {
        return pair[PseudoSocketPair::B].params->ParticipantManager->GetStreamSource(id) == pair[PseudoSocketPair::A].participant;
    }));

    const ScriptedSender mallory(rdhelper::ParticipantIdentifier(0x7A0003, 3));
    receiver.instance->ProcessInfosCommand(mallory.List(Group({Entry(id, "shared", 7)}, L"Mallory")));
    EXPECT_EQ(receiver.instance->GetRemoteFileInfos().Size(), 0u);

    ASSERT_TRUE(sender.instance->SendInitSignal(false));
    ASSERT_TRUE(Eventually([&] { return receiver.instance->GetRemoteFileInfos().Size() == 1; }));
    EXPECT_EQ(receiver.instance->GetRemoteFileInfos().At(0).GetOwner(), pair[PseudoSocketPair::A].participant);
}

// In a meeting the receiving side judges the announcer's right itself: a participant the session
// does not let share files gets nothing listed, however often it sends, and is told of a few times; its
// earlier files go with the list that it may no longer send.
TEST_F(ReceiveFixture, InAMeetingOnlyAParticipantWithTheShareRightHasItsFilesListed)
{
    rdtest::LogCapture log;
    const auto& atBob = pair[PseudoSocketPair::B];
    atBob.params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
    const auto aliceMayShare = [&](uint32_t rights) {
        atBob.manager->AddParticipantRights(pair[PseudoSocketPair::A].participant, 11, rights);
        return Eventually([&] {
            return atBob.manager->HasShareFilesRight(pair[PseudoSocketPair::A].participant) == ((rights & 2) != 0);
        });
    };
    ASSERT_TRUE(aliceMayShare(1));
    for (int i = 0; i < 20; ++i)
        Offer({Entry(41, "a", 1), Entry(42, "b", 1)});
    EXPECT_TRUE(receiver.instance->GetRemoteFileInfos().IsEmpty());
    const auto lines = log.Lines();
    const auto told = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("file list of a participant without the file-sharing right dropped") != std::string::npos;
    });
    EXPECT_GE(told, 1);
    EXPECT_LE(told, long(rdhelper::LogRepeatLimiter::kLinesPerWindow));

    ASSERT_TRUE(aliceMayShare(3));
    Offer({Entry(41, "a", 1), Entry(42, "b", 1)});
    EXPECT_EQ(receiver.instance->GetRemoteFileInfos().Size(), 2u);

    atBob.manager->RemoveParticipantRights(pair[PseudoSocketPair::A].participant, 11, 2);
    ASSERT_TRUE(aliceMayShare(1));
    Offer({Entry(41, "a", 1)});
    EXPECT_TRUE(receiver.instance->GetRemoteFileInfos().IsEmpty());
}

TEST_F(ReceiveFixture, InfosForAnotherInstanceOrOfAnotherKindAreRefused)
{
    rdtest::LogCapture log;
    BCommand wrongType = alice.List(Group({Entry(111, "f", 1)}));
    wrongType.SetType(63);
    InfosCommand noId;
    noId.SetParamBuffer(3, Block(Group({Entry(111, "f", 1)})));
    noId.SetParticipantId(pair[PseudoSocketPair::A].participant);
    BCommand otherId = alice.List(Group({Entry(111, "f", 1)}));
    otherId.SetParamU32(1, kTransceiverId + 1);
    BCommand noGroup = alice.GroupOf(111, Group({Entry(111, "f", 1)}));
    noGroup.SetParam(6, "\x10\0\0\0", 4);
    const std::pair<BCommand, const char*> cases[] = {
        {wrongType, "is no RDCmdDataTransceiverInfos command"},
        {noId, "had an no DestinationTransceiverID"},
        {otherId, "wrong DestinationID"},
        {noGroup, "malformed data entry"},
    };
    for (const auto& [command, logged] : cases) {
        EXPECT_FALSE(receiver.instance->ProcessInfosCommand(command)) << logged;
        EXPECT_NE(log.Text().find(logged), std::string::npos) << logged;
    }
    EXPECT_TRUE(receiver.instance->GetRemoteFileInfos().IsEmpty());
}

// Two instances on one side: what names one reaches only that one.
TEST_F(StreamsPairFixture, CommandsReachOnlyTheInstanceTheyName)
{
    Endpoint other(pair, PseudoSocketPair::B, kTransceiverId + 1);
    routerB.Add(other);
    WriteFile(source.Path() / "one", Pattern(70000, 9));
    const std::vector<uint32_t> ids = Share({"one"});
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_TRUE(receiver.instance->RequestFiles(ids, target.Path().wstring(), 0));
    ASSERT_TRUE(receiver.WaitFor(FileEventTransferComplete));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(other.instance->GetRemoteFileInfos().IsEmpty());
    EXPECT_FALSE(other.instance->IsInitialized());
    EXPECT_TRUE(other.Events().empty());
    EXPECT_TRUE(HoldsBytes(target.Path() / "one", Pattern(70000, 9)));
}

TEST_F(ReceiveFixture, APartnerMeetsTheBoundsOfFilesAndReceptions)
{
    // Ten files a participant; seven participants offer 70, of which 64 can be received at once.
    std::vector<uint32_t> ids;
    for (uint32_t participant = 0; participant < 7; ++participant) {
        LegacyFileInfoGroup group;
        group.SetText(L"Sharer");
        for (uint32_t i = 0; i < 11; ++i) {
            const uint32_t id = 1000 + participant * 100 + i;
            group.Add(Entry(id, "f" + std::to_string(id), 1));
            if (i < 10)
                ids.push_back(id);
        }
        const rdhelper::ParticipantIdentifier id(0x7B0000 + participant, 5);
        for (const LegacyFileInfo& entry : group.Records())
            pair[PseudoSocketPair::B].manager->Received_MeetingCommand(
                rdtest::meeting::RegisterStream(id, entry.GetID(), DataTransceiverInstanceRDStreams::kStreamType));
        const ScriptedSender sharer(id);
        ASSERT_TRUE(receiver.instance->ProcessInfosCommand(sharer.List(group)));
    }
    EXPECT_EQ(receiver.instance->GetRemoteFileInfos().Size(), 70u);
    ASSERT_TRUE(receiver.instance->RequestFiles(ids, target.Path().wstring(), 0));
    EXPECT_EQ(SubscribedIds().size(), DataTransceiverInstanceRDStreams::kMaxReceptions);
    EXPECT_TRUE(receiver.instance->CancelAllReceptions());
    EXPECT_EQ(Subscriptions(pair, PseudoSocketPair::B).size(), 2 * DataTransceiverInstanceRDStreams::kMaxReceptions);
}

// A shared file is never a folder: its group holds the requested file alone. Any further entry
// would create or replace a file nobody requested (the user was asked about the requested one
// only), so such a group is refused before anything is written.
TEST_F(ReceiveFixture, AGroupHoldsTheRequestedFileAlone)
{
    WriteFile(target.Path() / "wanted", "old");
    WriteFile(target.Path() / "thesis.odt", "precious");
    Offer({Entry(201, "wanted", 3), Entry(205, "d", 0, true)});
    receiver.SetAnswer([](const LegacyFileEventObject& event) -> uint32_t {
        return event.GetType() == FileEventFileExists ? ConflictTakeFile : 0;
    });
    struct Case {
        const char* what;
        uint32_t id;
        LegacyFileInfoGroup group;
    };
    const Case cases[] = {
        {"files past the requested one", 201,
         Group({Entry(201, "wanted", 3), Entry(202, "thesis.odt", 4), Entry(203, ".planted", 4)})},
        {"a folder with its files", 205, Group({Entry(205, "d", 0, true), Entry(206, "a", 3), Entry(207, "b", 2)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        receiver.ClearEvents();
        ASSERT_TRUE(receiver.instance->RequestFiles({c.id}, target.Path().wstring(), 0));
        EXPECT_FALSE(receiver.instance->ProcessInfosCommand(alice.GroupOf(c.id, c.group)));
        for (const char* bytes : {"new", "EVIL"}) {
            EXPECT_FALSE(receiver.instance->ProcessChunksCommand(alice.Data(c.id, bytes)));
            EXPECT_FALSE(receiver.instance->ProcessChunksCommand(alice.Fin(c.id, 1)));
        }
        EXPECT_EQ(receiver.EventsOf(FileEventTargetNotUsable).size(), 1u);
        EXPECT_TRUE(Unsubscribed(c.id));
    }
    EXPECT_EQ(Listing(target.Path()), (std::map<std::string, uintmax_t>{{"thesis.odt", 8}, {"wanted", 3}}));
    EXPECT_EQ(ReadFile(target.Path() / "thesis.odt"), "precious");
    EXPECT_EQ(ReadFile(target.Path() / "wanted"), "old");
}

// A sender gets no further than the size it announced for the file, nor past the receiving
// instance's maximum: the reception ends and drops what it wrote.
TEST_F(ReceiveFixture, AReceptionEndsOnceItsDataPassesTheAnnouncedSizeOrTheMaximum)
{
    constexpr uint32_t kSmallId = kTransceiverId + 1;
    Endpoint small(pair, PseudoSocketPair::B, kSmallId, 5);
    const ScriptedSender toSmall(pair[PseudoSocketPair::A].participant, kSmallId);
    struct Case {
        const char* what;
        const Endpoint& endpoint;
        const ScriptedSender& from;
        uint64_t announced;
        std::vector<std::string> chunks;
        bool complete;
    };
    const Case cases[] = {
        {"exactly the announced size", receiver, alice, 6, {"abc", "def"}, true},
        {"past the announced size", receiver, alice, 1, {"x", "y"}, false},
        {"past the maximum", small, toSmall, 10, {"abc", "def"}, false},
    };
    uint32_t id = 211;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "f" + std::to_string(id);
        ASSERT_TRUE(pair.AnnounceFileStream(PseudoSocketPair::A, id));
        ASSERT_TRUE(c.endpoint.instance->ProcessInfosCommand(c.from.List(Group({Entry(id, name, c.announced)}))));
        ASSERT_TRUE(c.endpoint.instance->RequestFiles({id}, target.Path().wstring(), 0));
        ASSERT_TRUE(c.endpoint.instance->ProcessInfosCommand(c.from.GroupOf(id, Group({Entry(id, name, c.announced)}))));
        bool accepted = true;
        for (const std::string& chunk : c.chunks)
            accepted = c.endpoint.instance->ProcessChunksCommand(c.from.Data(id, chunk)) && accepted;
        EXPECT_EQ(accepted, c.complete);
        EXPECT_EQ(c.endpoint.instance->ProcessChunksCommand(c.from.Fin(id, 1)), c.complete);
        EXPECT_EQ(fs::exists(target.Path() / name), c.complete);
        EXPECT_EQ(c.endpoint.EventsOf(FileEventTransferComplete).size() == 1, c.complete);
        EXPECT_EQ(c.endpoint.EventsOf(FileEventTargetNotUsable).size() == 1, !c.complete);
        EXPECT_TRUE(Unsubscribed(id));
        receiver.ClearEvents();
        ++id;
    }
}

// A file's ID is its stream's: only the stream's source as the session knows it can announce it,
// under the name the session knows it by, and only while the stream lasts.
TEST_F(ReceiveFixture, OnlyTheSourceOfAKnownStreamAnnouncesItsFile)
{
    // Participants nobody knows, naming streams that do not exist, leave nothing behind.
    for (uint32_t participant = 0; participant < 100; ++participant) {
        LegacyFileInfoGroup group;
        for (uint32_t i = 0; i < 10; ++i)
            group.Add(Entry(500000 + participant * 10 + i, "f" + std::to_string(i), 1));
        receiver.instance->ProcessInfosCommand(
            ScriptedSender(rdhelper::ParticipantIdentifier(0x7C0000 + participant, 9)).List(group));
    }
    EXPECT_TRUE(receiver.instance->GetRemoteFileInfos().IsEmpty());

    // The name shown is the session's, whatever the list says.
    Offer({Entry(221, "a", 1)});
    ASSERT_TRUE(receiver.instance->ProcessInfosCommand(alice.List(Group({Entry(221, "a", 1)}, L"Your Bank"))));
    EXPECT_EQ(receiver.instance->GetRemoteFileInfos().FindByID(221).GetOwnerName(), L"Alice");

    // An entry whose stream went while the instance did not listen yet goes with the next list.
    const ScriptedSender mallory(rdhelper::ParticipantIdentifier(0x7A0003, 3));
    ASSERT_FALSE(receiver.instance->IsInitialized());
    pair[PseudoSocketPair::B].manager->Received_MeetingCommand(rdtest::meeting::CloseStream(221));
    ASSERT_TRUE(receiver.instance->ProcessInfosCommand(mallory.List(Group({Entry(999, "x", 1)}))));
    EXPECT_TRUE(receiver.instance->GetRemoteFileInfos().IsEmpty());

    // An ID named before its stream exists does not take it from the participant that registers
    // it (the pair hands out stream IDs from 1000 on).
    receiver.instance->ProcessInfosCommand(mallory.List(Group({Entry(1000, "report.pdf", 7)}, L"Alice")));
    WriteFile(source.Path() / "report.pdf", "alice's");
    ASSERT_EQ(Share({"report.pdf"}), std::vector<uint32_t>{1000});
    const LegacyFileInfo held = receiver.instance->GetRemoteFileInfos().FindByID(1000);
    EXPECT_EQ(held.GetOwner(), pair[PseudoSocketPair::A].participant);
    EXPECT_EQ(held.GetOwnerName(), L"Alice");
}

// Chunks that a third participant sends for a reception from the file's owner change nothing.
TEST(DataTransceiverInstanceRDStreamsThreeParties, ChunksOfAParticipantThatDoesNotOwnTheStreamAreDropped)
{
    rdtest::LogCapture log;
    PseudoSocketPair pair(0x7A0001, 0x7A0002, 0x7A0003);
    pair.PublishFileStreams();
    rdtest::ScratchFolder source;
    rdtest::ScratchFolder target;
    {
        Endpoint sender(pair, PseudoSocketPair::A);
        Endpoint receiver(pair, PseudoSocketPair::B);
        Router routerA(pair, PseudoSocketPair::A);
        Router routerB(pair, PseudoSocketPair::B);
        routerA.Add(sender);
        routerB.Add(receiver);
        const size_t size = 40 * TransmissionControl::kDefaultPackageSize + 7;
        WriteFile(source.Path() / "f", Pattern(size, 4));
        ASSERT_TRUE(sender.instance->AddFile((source.Path() / "f").wstring(), false));
        ASSERT_TRUE(Eventually([&] { return sender.instance->GetLocalFileInfos().Size() == 1; }));
        ASSERT_TRUE(sender.instance->SendInitSignal(false));
        ASSERT_TRUE(Eventually([&] { return receiver.instance->GetRemoteFileInfos().Size() == 1; }));
        const uint32_t id = receiver.instance->GetRemoteFileInfos().At(0).GetID();
        // Answers held from the third package on: the sender stops with its window full and the
        // file open on the receiving side while the third participant's packets arrive.
        uint32_t seen = 0;
        const uint64_t held = pair.DelayAnswer(PseudoSocketPair::A, [&seen](const BCommand& command) {
            return command.GetType() == rdhelper::RDCmdDataTransceiverChunks::kType && command.GetParam(4).length != 0 &&
                   ++seen > 2;
        }, 0);
        ASSERT_TRUE(receiver.instance->RequestFiles({id}, target.Path().wstring(), 0));
        ASSERT_TRUE(receiver.WaitFor(FileEventProgress, TransmissionControl::kDefaultSendAhead));
        ASSERT_TRUE(pair.WaitUntilIdle());
        for (uint8_t fin : {uint8_t(0), uint8_t(2), uint8_t(1)}) {
            ChunksCommand chunk;
            chunk.SetParamU32(BCommand::ParamStreamSelector, 2);
            chunk.SetParamU32(1, kTransceiverId);
            chunk.SetParamU32(2, id);
            if (fin)
                chunk.SetParamU8(6, fin);
            else
                chunk.SetParam(4, "EVIL", 4);
            ASSERT_TRUE(pair[PseudoSocketPair::C].socket->Send(chunk, 72, 1, {}, 0));
        }
        ASSERT_TRUE(pair.WaitUntilIdle());
        ASSERT_TRUE(pair.Release(held));
        ASSERT_TRUE(receiver.WaitFor(FileEventTransferComplete));
        EXPECT_TRUE(HoldsBytes(target.Path() / "f", Pattern(size, 4)));
        EXPECT_NE(log.Text().find("from a participant that does not own it"), std::string::npos);
        EXPECT_TRUE(receiver.EventsOf(FileEventAbortedBySender).empty());
        ASSERT_TRUE(pair.WaitUntilIdle());
    }
    EXPECT_TRUE(pair.WaitUntilIdle());
    EXPECT_TRUE(Eventually([] { return Transmitter::LiveThreads() == 0; }));
}

} // namespace
} // namespace rdstreamstest
