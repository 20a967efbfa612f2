// The receiver of buddy commands: every type the link registers reaches an operation of its own,
// is dropped silently or (137) is logged as unknown; the message-layer time-out only logs its
// number; events reach the listeners, and the receiver's timer lives from start-up to shut-down.
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CInvitePartnerToSession.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IpcBuddyCommandHandler.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListTree.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cbuddyclientreceivetest {
namespace {

using rdgui::CBuddyClientReceive;
using Op = CBuddyClientReceive::Operation;

// Feeds hand-built commands to the receiver and checks three outcomes: the operation a type maps
// to, the lines in the captured log and the events raised on the shared signal. OperationFor turns
// a type number into an operation; ProcessCommand acts on the command, changes the buddy tree
// where needed and raises an event with an untyped payload. The receiver, the signal, the list
// root and the user settings are process-wide state, so a test that installs a root or settings
// resets them, and listeners go with their scoped connection or with Shutdown.
TEST(CBuddyClientReceiveTest, EachTypeGoesToItsOperation)
{
    // Several numbers may share an operation, as 10 and 112 both give AddGroup. Ignored and
    // Unknown are different results: 20 is known and dropped, while 67 is not known at all.
    const std::map<uint8_t, Op> expected = {
        {1, Op::AccountResponse},     {21, Op::AccountResponse},   {157, Op::AccountResponse},
        {6, Op::UpdateBuddylist},     {111, Op::UpdateBuddylist},  {8, Op::UpdateCompleteBuddylist},
        {7, Op::RemoveBuddy},         {9, Op::ChangedBuddyState},  {10, Op::AddGroup},
        {112, Op::AddGroup},          {11, Op::MoveBuddy},         {12, Op::RenameGroup},
        {13, Op::RenameBuddy},        {14, Op::RemoveGroup},       {19, Op::ClearList},
        {31, Op::MessageToClient},    {33, Op::ChangedOnlineState}, {38, Op::MessageLayerTimeout},
        {72, Op::PelloquinParticipantRequest}, {58, Op::PartnerPacket}, {82, Op::AccountSessionIdNotFound}, {93, Op::SetGroupKey},
        {141, Op::InstantSupportData}, {20, Op::Ignored},          {64, Op::Ignored},
        {162, Op::Ignored},           {67, Op::Unknown},           {137, Op::Unknown},
        {0, Op::Unknown},             {255, Op::Unknown},
    };
    for (const auto& [type, operation] : expected)
        EXPECT_EQ(CBuddyClientReceive::OperationFor(type), operation) << int(type);

    // Of the registered types only 137 is unknown to the receiver; 38 is known but not registered.
    std::set<uint8_t> unknown;
    for (const uint8_t type : rdgui::IpcBuddyCommandHandler::kBuddyCommandTypes)
        if (CBuddyClientReceive::OperationFor(type) == Op::Unknown)
            unknown.insert(type);
    EXPECT_EQ(unknown, (std::set<uint8_t>{137}));
    // Walks the whole range of a type byte and counts Ignored types as known. The table above
    // names 26 of the 51, so the total also fails when one of the other 25 appears or vanishes
    // without a row. The counter is an int because a uint8_t would wrap from 255 to 0 and never
    // reach 256.
    int known = 0;
    for (int type = 0; type < 256; ++type)
        known += CBuddyClientReceive::OperationFor(uint8_t(type)) != Op::Unknown;
    EXPECT_EQ(known, 51);
}

// The command carries nothing but its type and class. A test adds the parameters it needs, and one
// that adds none checks how the handler copes with missing ones.
std::shared_ptr<rdhelper::BCommand> Command(uint8_t type)
{
    return std::make_shared<rdhelper::BCommand>(type, rdhelper::BCommand::ClassAccount);
}

// Listens to the receiver's events for one test and leaves no listener behind.
class ReceiverTest : public testing::Test {
protected:
    ReceiverTest()
    {
        // The payload's real type depends on the event, so it is read as a number just for
        // eRemoveGroup, where it points to a group ID; other events are recorded with 0. The
        // number is copied during the call, so the pointer is not kept.
        connection = rdgui::s_BuddyCommandReceived.connect([this](CBuddyClientReceive::eCmd event, void* payload) {
            events.push_back({event, event == CBuddyClientReceive::eRemoveGroup ? *static_cast<uint32_t*>(payload) : 0});
        });
    }
    ~ReceiverTest() override { connection.disconnect(); }

    struct Event {
        CBuddyClientReceive::eCmd event;
        uint32_t value;
        bool operator==(const Event&) const = default;
    };

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    // At 0 the capture takes in the time-out's line, which a capture at Critical leaves out.
    rdtest::LogCapture log{0};
    std::vector<Event> events;
    // Declared last and so destroyed first: the handler writes into events through this, so the
    // connection must not outlive that vector.
    boost::signals2::scoped_connection connection;
};

TEST_F(ReceiverTest, UnknownTypesLogAndDroppedTypesStaySilent)
{
    auto timeout = Command(CBuddyClientReceive::kTypeMessageLayerTimeout);
    timeout->SetParamU32(CBuddyClientReceive::kParamMessageLayerCommand, 9001);
    CBuddyClientReceive::ProcessCommand(timeout);
    for (const uint8_t type : {67, 137, 0, 255})
        CBuddyClientReceive::ProcessCommand(Command(type));
    for (const uint8_t type : {20, 40, 64, 65, 66, 81, 99, 106, 162})
        CBuddyClientReceive::ProcessCommand(Command(type));
    CBuddyClientReceive::ProcessCommand(nullptr);
    EXPECT_EQ(Logged("Timeout for MessageLayerCommand no. 9001"), 1);
    for (const char* type : {": 67", ": 137", ": 0", ": 255"})
        EXPECT_EQ(Logged(std::string("CBuddyClientReceive::ProcessCommand: Unknown BuddyCommand") + type), 1) << type;
    // The four are the unknown types. The time-out's line says MessageLayerCommand, which does not
    // contain the searched word, and neither the dropped types nor the null command may add a line
    // that does.
    EXPECT_EQ(Logged("BuddyCommand"), 4) << "the dropped types write nothing";
    EXPECT_TRUE(events.empty());
}

TEST_F(ReceiverTest, RequestsInTheAccountsNameNeedASignedInAccount)
{
    rdtest::ScopedConfigFolders folders;
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    // The same five types go through twice, first signed out, then signed in. After both passes
    // each type has exactly one drop line, so just one of the two passes may drop it.
    for (const bool signedIn : {false, true}) {
        settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, signedIn, false, rdhelper::ChangedByLogic);
        for (const uint8_t type : {43, 44, 45, 46, 47})
            CBuddyClientReceive::ProcessCommand(Command(type));
    }
    for (const char* type : {"43", "44", "45", "46", "47"}) {
        EXPECT_EQ(Logged(std::string("BuddyCommand ") + type + " dropped, no account signed in"), 1) << type;
    }
    rdshared::UserSettingsInstance.Reset();
}

TEST(CBuddyClientReceiveTest, TheTimeOutLogsOnlyAtItsLevel)
{
    rdtest::LogCapture quiet{rdhelper::LogLevel::Critical};
    auto timeout = Command(CBuddyClientReceive::kTypeMessageLayerTimeout);
    timeout->SetParamU32(CBuddyClientReceive::kParamMessageLayerCommand, 9002);
    CBuddyClientReceive::ProcessCommand(timeout);
    EXPECT_EQ(rdtest::CountContaining(quiet.Lines(), "9002"), 0);
}

// Join requests, the server's packets that carry them and answers reach the join handler, which
// ends what it cannot take with its own line.
TEST_F(ReceiverTest, JoinRequestsReachTheJoinHandler)
{
    auto join = Command(rdgui::JoinRequest::kType);
    join->SetParamU32(rdgui::JoinRequest::kParamRequestId, 31);
    CBuddyClientReceive::ProcessCommand(join);
    EXPECT_EQ(Logged("ReceivedPelloquinParticipantRequest: a join request without parameter 18 is dropped"), 1);
    CBuddyClientReceive::ProcessCommand(Command(rdgui::PartnerPacket::kType));
    EXPECT_EQ(Logged("ReceivedPartnerPacket: a packet that does not read is dropped"), 1);
    EXPECT_EQ(Logged("to ReceivedPelloquinParticipantRequest"), 0);

    rdhelper::BCommand answer(rdgui::JoinAnswer::kType, rdhelper::BCommand::ClassAccount);
    answer.SetParamU32(rdgui::JoinAnswer::kParamRequestId, 31);
    rdgui::CInvitePartnerToSession::ReceivedPelloquinAnswer(answer);
    EXPECT_EQ(Logged("ReceivedPelloquinAnswer(): Received unknown requestID 31"), 1);
    EXPECT_TRUE(events.empty());
    rdgui::CInvitePartnerToSession::CloseQuestions();
}

// A missing group ID is read as 0 and the event is still raised, so a listener must cope with 0 as
// well as with a real ID such as 17017.
TEST_F(ReceiverTest, ADeletedGroupIsReportedWithItsId)
{
    auto removed = Command(CBuddyClientReceive::kTypeRemoveGroup);
    removed->SetParamU32(CBuddyClientReceive::kParamGroupId, 17017);
    CBuddyClientReceive::ProcessCommand(removed);
    CBuddyClientReceive::ProcessCommand(Command(CBuddyClientReceive::kTypeRemoveGroup));
    EXPECT_EQ(events, (std::vector<Event>{{CBuddyClientReceive::eRemoveGroup, 17017},
                                          {CBuddyClientReceive::eRemoveGroup, 0}}));
}

TEST_F(ReceiverTest, RenamesOfGroupsAndBuddiesChangeTheTreeAndAreReported)
{
    auto root = std::make_shared<rdgui::CBListRoot>();
    rdgui::ListRootInstance.Set(root);
    rdtest::EnsureGroup(*root, 1, L"Friends");
    rdtest::AddComputer(*root, 1, 10, 300000101, L"Printer");
    std::vector<std::wstring> renamed;
    boost::signals2::scoped_connection names =
        rdgui::s_BuddyCommandReceived.connect([&](CBuddyClientReceive::eCmd event, void* payload) {
            if (event == CBuddyClientReceive::eRename)
                renamed.push_back(static_cast<rdgui::CBListRoot::RenameRecord*>(payload)->name);
        });
    // A buddy rename (13) takes its ID from parameter 18 and the name from 9; a group rename (12)
    // uses 17 and 10. The last of the four calls puts the buddy's parameters on type 12 and must
    // fail although group 1 exists.
    const auto rename = [](uint8_t type, uint8_t idParam, uint32_t id, uint8_t nameParam, const std::wstring& name) {
        auto command = Command(type);
        command->SetParamU32(idParam, id);
        command->SetParamString(nameParam, name);
        CBuddyClientReceive::ProcessCommand(command);
    };
    rename(13, 18, 10, 9, L"Office printer");
    rename(12, 17, 1, 10, L"Family");
    rename(13, 18, 99, 9, L"Nobody");
    rename(12, 18, 1, 9, L"The buddy's parameters name no group");
    EXPECT_EQ(root->FindBuddy(10)->GetName(), L"Office printer");
    EXPECT_EQ(root->FindGroup(1)->GetName(), L"Family");
    // The event follows only a rename that took effect: four commands give two events and one
    // failure line for each kind.
    EXPECT_EQ(renamed, (std::vector<std::wstring>{L"Office printer", L"Family"}));
    EXPECT_EQ(Logged("RenameBuddy failed"), 1);
    EXPECT_EQ(Logged("RenameGroup failed"), 1);
    rdgui::ListRootInstance.Reset();
}

// Works without the fixture, which would itself be a listener. Shutdown first empties the signal;
// each raise then logs that nobody is connected, and type 19 clears the tree all the same.
TEST(CBuddyClientReceiveTest, WithoutListenersACommandIsStillHandled)
{
    rdtest::LogCapture log{0};
    CBuddyClientReceive::Shutdown();
    auto root = std::make_shared<rdgui::CBListRoot>();
    rdgui::ListRootInstance.Set(root);
    rdtest::EnsureGroup(*root, 1, L"Friends");
    CBuddyClientReceive::ProcessCommand(Command(CBuddyClientReceive::kTypeRemoveGroup));
    CBuddyClientReceive::ProcessCommand(Command(19));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "s_BuddyCommandReceived not connected to any slots."), 2);
    EXPECT_EQ(root->GetChildCount(), 0u) << "the cleared list";
    rdgui::ListRootInstance.Reset();
}

// Initialize runs twice to show that a repeated start leaves nothing a single Shutdown cannot
// release.
TEST(CBuddyClientReceiveTest, InitializeKeepsOneTimerAndShutdownReleasesIt)
{
    CBuddyClientReceive::Shutdown();
    EXPECT_FALSE(CBuddyClientReceive::HasResponseTimer());
    CBuddyClientReceive::Initialize();
    CBuddyClientReceive::Initialize();
    EXPECT_TRUE(CBuddyClientReceive::HasResponseTimer());
    int calls = 0;
    // This connection is not scoped, so Shutdown has to cut it: the lambda refers to calls, which
    // ends with the test.
    rdgui::s_BuddyCommandReceived.connect([&](CBuddyClientReceive::eCmd, void*) { ++calls; });
    CBuddyClientReceive::Shutdown();
    EXPECT_FALSE(CBuddyClientReceive::HasResponseTimer());
    CBuddyClientReceive::Raise(CBuddyClientReceive::eClear, nullptr);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace cbuddyclientreceivetest
