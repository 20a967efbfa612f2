// The connections of the run and the stored history: what counts as a connection had, how the
// entries change, their bound, the add-to-list question of the quick-support editions and the
// download page it opens.
#include "gui/buddy/CConnectionHistoryManager.h"

#include "core/ModuleType.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListTree.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/FakeURLOpener.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/SilentMainWindowController.h"
#include "support/TestUserSettings.h"
#include "ui/shell/IMainWindowController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cconnectionhistorymanagertest {
namespace {

using rdgui::CConnectionHistoryManager;
namespace K = rdshared::UserSettingsKeys;
// The tests store and read this setting as a vector of int32_t, while the manager takes partner
// IDs as uint32_t. The IDs used here fit both types.
const wchar_t* const kStoredHistory = rdclientbase::ClientSettingsKeys::kConnectionHistory;

// The manager and the user settings are process-wide, so each test starts with fresh settings and
// no manager. The first GetInstance of a test then loads what that test has stored, which is why
// the tests fill the settings before they ask for the instance.
class HistoryTest : public testing::Test {
protected:
    HistoryTest()
    {
        // The settings go in before the reset because dropping a manager can write its history
        // back. The settings must be this test's own by then.
        rdshared::UserSettingsInstance.Set(settings);
        CConnectionHistoryManager::Reset();
    }
    ~HistoryTest() override
    {
        // Dropping the manager writes its history to the settings, so this comes first and the
        // settings are taken away last.
        CConnectionHistoryManager::Reset();
        // An empty function takes back the administrator test a case has installed. One of those
        // lambdas refers to a loop variable and must not be called once its test is over.
        CConnectionHistoryManager::SetAdministratorTestForTesting({});
        // The module type is process-wide too. With 1 the add-to-list question is not asked, even
        // of an administrator.
        rdhelper::SetModuleType(1);
        rdshared::UserSettingsInstance.Reset();
    }

    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }
    // Fetches the instance on each call instead of holding it, so it also works right after a
    // Reset, where it creates the next manager.
    static void Record(uint32_t partnerId, uint32_t accountId = 0)
    {
        CConnectionHistoryManager::GetInstance()->RecordConnection(partnerId, 0, false, accountId, L"", L"", L"");
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    // Members are built in this order before the constructor body runs and go in reverse order
    // after the destructor body. The log therefore already listens during the first Reset, and the
    // folders outlast the settings.
    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    rdtest::LogCapture log{0};
};

TEST_F(HistoryTest, AConnectionHadIsOneOfThisRunOrOfTheStoredHistory)
{
    // The repeated 5 shows that a search gives the first place: 5 is at 0 and 2, and 0 is
    // expected.
    Set(kStoredHistory, std::vector<int32_t>{5, 7, 5});
    // Reading the accounts ends at "3x", so 12 is taken and the valid 14 behind it is not.
    Set(K::Last_Account_Connections, std::vector<std::wstring>{L"12", L"3x", L"14"});
    const auto history = CConnectionHistoryManager::GetInstance();
    // The three questions below cover the three cases: 300000001 is known from this run only, 7
    // from the stored list only, and 6 from neither.
    Record(300000001);
    EXPECT_TRUE(history->HadConnectionWith(300000001));
    EXPECT_TRUE(history->HadConnectionWith(7));
    EXPECT_FALSE(history->HadConnectionWith(6));

    // The stored part on its own: first occurrences, and the accounts up to the first non-number.
    rdgui::CConnectionHistory stored;
    EXPECT_EQ(stored.Contains(5), std::make_pair(true, 0u));
    EXPECT_EQ(stored.Contains(7), std::make_pair(true, 1u));
    // An ID that is not found comes with the length of the list as its index. The 3 also shows
    // that the partner recorded above has not reached the settings yet, or the length would be 4.
    EXPECT_EQ(stored.Contains(9), std::make_pair(false, 3u));
    EXPECT_EQ(stored.GetAccountConnections(), (std::vector<int32_t>{12}));
    // One load belongs to the manager and the other to the history object built above.
    EXPECT_EQ(Logged("CConnectionHistory::LoadConnectionHistory accounts "), 2) << "once per load";
}

TEST_F(HistoryTest, TheStoredHistoryIsWrittenBackUnlessItIsEmpty)
{
    // The setting is changed after the manager has loaded it, so that a write becomes visible: {5,
    // 7} is loaded, {8} is put in its place, and the reset brings {5, 7} back.
    Set(kStoredHistory, std::vector<int32_t>{5, 7});
    CConnectionHistoryManager::GetInstance();
    Set(kStoredHistory, std::vector<int32_t>{8});
    CConnectionHistoryManager::Reset();
    EXPECT_EQ(std::get<std::vector<int32_t>>(settings->GetValue(kStoredHistory)), (std::vector<int32_t>{5, 7}));

    // With nothing loaded and nothing recorded, the reset writes nothing. The {8} that came in
    // meanwhile stays and is not wiped by an empty list.
    Set(kStoredHistory, std::vector<int32_t>{});
    CConnectionHistoryManager::GetInstance();
    Set(kStoredHistory, std::vector<int32_t>{8});
    CConnectionHistoryManager::Reset();
    EXPECT_EQ(std::get<std::vector<int32_t>>(settings->GetValue(kStoredHistory)), (std::vector<int32_t>{8}));

    Set(kStoredHistory, std::vector<int32_t>{});
    rdgui::CConnectionHistory empty;
    EXPECT_EQ(empty.Contains(1), std::make_pair(false, 0u));
}

// Of the three records only the first adds to the stored {5}: 5 is already in it, and the second
// 300000001 repeats the first.
TEST_F(HistoryTest, PartnersOfARunAreStoredOnceAndKnownAfterARestartWithinTheBound)
{
    Set(kStoredHistory, std::vector<int32_t>{5});
    Record(300000001);
    Record(5);
    Record(300000001);
    CConnectionHistoryManager::Reset();
    EXPECT_EQ(std::get<std::vector<int32_t>>(settings->GetValue(kStoredHistory)),
              (std::vector<int32_t>{5, 300000001}));
    EXPECT_TRUE(CConnectionHistoryManager::GetInstance()->HadConnectionWith(300000001)) << "the next run knows it";
    // The manager goes before the setting is cleared. Dropped later, it would write its two
    // partners back into the list the next part needs empty.
    CConnectionHistoryManager::Reset();

    // The earliest partners make way; an over-long stored list keeps its latest.
    Set(kStoredHistory, std::vector<int32_t>{});
    rdgui::CConnectionHistory history;
    // Two more than the bound are added, so 1 and 2 drop out at the front and 3 becomes the first
    // entry.
    for (int32_t id = 1; id <= int32_t(rdgui::CConnectionHistory::kMaxEntries) + 2; ++id)
        history.Add(id);
    ASSERT_EQ(history.GetConnectionHistory().size(), rdgui::CConnectionHistory::kMaxEntries);
    EXPECT_EQ(history.GetConnectionHistory().front(), 3);
    EXPECT_EQ(history.Contains(1).first, false);
    // The values run from 1 to the bound plus 5. Loading cuts the first five, so the list begins
    // with 6.
    std::vector<int32_t> longList(rdgui::CConnectionHistory::kMaxEntries + 5);
    for (std::size_t i = 0; i < longList.size(); ++i)
        longList[i] = int32_t(i + 1);
    Set(kStoredHistory, longList);
    rdgui::CConnectionHistory loaded;
    EXPECT_EQ(loaded.GetConnectionHistory().size(), rdgui::CConnectionHistory::kMaxEntries);
    EXPECT_EQ(loaded.GetConnectionHistory().front(), 6);
}

TEST_F(HistoryTest, ARecordKeepsOneEntryPerPartnerAndOnlyANewOneChecksTheList)
{
    // Recording a new partner reaches into the computer list, so this test registers a list root,
    // a process link and a logged-in state, which the fixture does not provide.
    const auto root = std::make_shared<rdgui::CBListRoot>();
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdgui::ListRootInstance.Set(root);
    rdshared::InterProcessSharedInstance.Set(link);
    Set(K::BuddyLoginState, true);
    rdtest::AddComputer(*root, 1, 20, 300000001, L"PC");
    const auto history = CConnectionHistoryManager::GetInstance();

    // The arguments after the partner ID are the value, the flag, the account, the connection text
    // and the two partner texts, as the entry read back below shows.
    history->RecordConnection(300000001, 4, true, 77, L"connection", L"one", L"two");
    EXPECT_TRUE(root->FindComputerByBuddyID(20)->GetHadConnection()) << "a new partner checks the list";
    // A second computer of the same ID would be flagged by another check.
    rdtest::AddComputer(*root, 1, 21, 300000001, L"PC again");
    // The second record replaces every field of the entry, for example the value 4 by 9 and the
    // account 77 by 78, but leaves the list alone.
    history->RecordConnection(300000001, 9, false, 78, L"again", L"three", L"four");
    EXPECT_FALSE(root->FindComputerByBuddyID(21)->GetHadConnection());

    const auto entry = history->GetEntry(300000001);
    // The lines below dereference the entry, so the test has to end here if there is none.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->partnerId, 300000001u);
    EXPECT_EQ(entry->connectionValue, 9);
    EXPECT_FALSE(entry->connectionFlag);
    EXPECT_EQ(entry->partnerAccountId, 78u);
    EXPECT_EQ(entry->connectionText, L"again");
    EXPECT_EQ(entry->partnerText1, L"three");
    EXPECT_EQ(entry->partnerText2, L"four");

    // The fixture's destructor does not touch these process-wide objects. Left in place, they
    // would be seen by the tests that run afterwards.
    rdshared::InterProcessSharedInstance.Reset();
    rdgui::CBuddyClientReceive::ResetPendingChanges();
    rdgui::ListRootInstance.Reset();
}

// Session threads record and change entries while the list asks about them.
TEST_F(HistoryTest, SessionThreadsAndTheListShareTheEntries)
{
    // Thread t records the IDs from t * 1000 to t * 1000 + 99, so no two threads change the same
    // entry, though all share one container. The 400 partners must fit within the manager's bound,
    // or the entries checked at the end could have made way.
    const auto history = CConnectionHistoryManager::GetInstance();
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t)
        threads.emplace_back([&history, t] {
            for (uint32_t i = 0; i < 100; ++i) {
                const uint32_t id = t * 1000 + i;
                // The record comes first because the two changes after it do nothing for a partner
                // without an entry.
                history->RecordConnection(id, 0, false, 0, L"", L"", L"");
                history->OnDirectionChange(id, true);
                history->SetPartnerIsLinuxOrMobile(id, true);
                (void)history->HadConnectionWith(id + 1);
                (void)history->GetEntry(id);
            }
        });
    // All threads are joined before the checks, which need the final state. The lambdas also hold
    // the shared pointer by reference, so it must outlive them.
    for (std::thread& thread : threads)
        thread.join();
    // These are the first and last ID of thread 0 and the last ID of thread 3.
    for (const uint32_t id : {0u, 99u, 3099u})
        EXPECT_TRUE(history->GetEntry(id)->directionChanged) << id;
}

TEST_F(HistoryTest, DirectionAndPlatformChangeOnlyAnEntryThatExists)
{
    // A change for an unknown partner is ignored and creates no entry, so GetEntry stays empty
    // until the partner is recorded.
    const auto history = CConnectionHistoryManager::GetInstance();
    history->OnDirectionChange(5, true);
    history->SetPartnerIsLinuxOrMobile(5, true);
    EXPECT_FALSE(history->GetEntry(5));

    Record(5);
    history->OnDirectionChange(5, true);
    EXPECT_TRUE(history->GetEntry(5)->directionChanged);
    history->OnDirectionChange(5, false);
    EXPECT_FALSE(history->GetEntry(5)->directionChanged) << "two changes cancel out";
    EXPECT_FALSE(history->GetEntry(5)->directionValue);
    history->SetPartnerIsLinuxOrMobile(5, true);
    EXPECT_TRUE(history->GetEntry(5)->partnerIsLinuxOrMobile);
}

TEST_F(HistoryTest, TheRunKeepsAtMostItsBoundOfPartnersAndTheEarliestMakesWay)
{
    const auto history = CConnectionHistoryManager::GetInstance();
    // One partner more than the bound is recorded, so 1 makes way. HadConnectionWith also asks the
    // stored history, which is empty here and cannot hide the loss.
    for (uint32_t id = 1; id <= CConnectionHistoryManager::kMaxEntries + 1; ++id)
        Record(id);
    // Recording 2 again does not move it to the end of the order. The next new partner, 5000,
    // therefore pushes out 2 and not 3.
    Record(2); // known: replaces nothing
    EXPECT_FALSE(history->HadConnectionWith(1));
    // The cast gives the three elements one type, which a braced list in a range-based for needs.
    for (const uint32_t id : {2u, 3u, uint32_t(CConnectionHistoryManager::kMaxEntries + 1)})
        EXPECT_TRUE(history->GetEntry(id)) << id;
    Record(5000);
    EXPECT_FALSE(history->GetEntry(2)) << "the order is that of the first record";
    EXPECT_TRUE(history->GetEntry(3));
}

// Only the recently used entries reach this controller.
class RecentlyUsed : public rdtest::SilentMainWindowController {
public:
    // Both lookups throw if the notification lacks the ID or carries it as another type, so a
    // changed notification fails the test and is not quietly passed over.
    void PostNotification(const std::wstring& name, const std::wstring&, const UserInfo& info) override
    {
        if (name == kAddMostRecentlyUsedItemRemoteControl)
            added.push_back(std::get<std::wstring>(info.at(kMostRecentlyUsedIdKey)));
    }
    std::vector<std::wstring> added;
};

// An ended session joins the recently used partners unless it was a test connection or the
// special partner, or the account authenticated it and cannot sign in again by itself.
TEST_F(HistoryTest, AFinishedSessionJoinsTheRecentlyUsedPartners)
{
    rdshared::CConnectParam params;
    params.SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    params.PartnerServerID = 123456789;
    CConnectionHistoryManager::GetInstance()->OnSessionFinished(params); // no main window: nothing

    RecentlyUsed controller;
    const auto window = rdgui::CMainWindow::Create();
    // The window gets a plain pointer to a local object, so it must be taken back before the
    // controller goes, at the end of this test.
    window->SetMainWindowController(&controller);
    rdgui::MainWindowInstance.Set(window);
    struct Case {
        bool testConnection;
        bool special;
        uint32_t authentication;
        bool added;
    };
    // The fields are test connection, special partner, authentication value and the expected
    // result. The last two cases differ only in the authentication: 2 keeps the partner out, 3
    // lets it in.
    for (const Case c : {Case{false, false, 0, true}, Case{true, false, 0, false}, Case{false, true, 0, false},
                         Case{false, false, 2, false}, Case{false, false, 3, true}}) {
        // The setting has the opposite sense: a test connection is running when it is false.
        Set(K::Is_Not_Running_Test_Connection, !c.testConnection);
        params.SpecialPartner = c.special;
        params.AuthenticationValue = c.authentication;
        controller.added.clear();
        CConnectionHistoryManager::GetInstance()->OnSessionFinished(params);
        EXPECT_EQ(controller.added, c.added ? std::vector<std::wstring>{L"123456789"} : std::vector<std::wstring>{})
            << c.testConnection << c.special << c.authentication;
    }
    window->SetMainWindowController(nullptr);
    rdgui::MainWindowInstance.Reset();
}

TEST_F(HistoryTest, OnlyTheQuickEditionsAskAnAdministratorToInstallTheFullVersion)
{
    rdtest::ScopedDialogViews views;
    // Closes the listed boxes before their views go.
    struct Handler {
        Handler() { rdgui::MessageBoxHandlerInstance.Set(std::make_shared<rdgui::CRDMessageBoxHandlerGUI>()); }
        ~Handler() { rdgui::MessageBoxHandlerInstance.Reset(); }
    } handler;
    struct Case {
        uint32_t module;
        bool administrator;
        bool asks;
    };
    for (const Case c : {Case{1, true, false}, Case{2, false, false}, Case{2, true, true}, Case{3, true, true},
                         Case{10, true, true}, Case{20, false, false}}) {
        rdhelper::SetModuleType(c.module);
        // The lambda refers to the case of this pass only. The next pass installs its own, and the
        // fixture's destructor removes the last.
        CConnectionHistoryManager::SetAdministratorTestForTesting([&] { return c.administrator; });
        // The boxes add up over the cases, so each pass looks at the difference: no new box, or
        // exactly one.
        const std::size_t before = views->boxes.size();
        CConnectionHistoryManager::GetInstance()->AskToAddComputer(77, 9, L"Bob", L"");
        EXPECT_EQ(views->boxes.size() - before, c.asks ? 1u : 0u) << c.module << " " << c.administrator;
    }
    ASSERT_EQ(views->boxes.size(), 3u);
    const rdtest::ShownBox& box = views->boxes[0];
    EXPECT_EQ(box.title, L"IDS_BUDDY_ADD_QUESTION");
    EXPECT_EQ(box.message.find(L"Bob has added this computer"), 0u) << "the name alone without extra text";
    EXPECT_FALSE(box.modal);
    EXPECT_EQ(box.buttons.at(0), L"Install");
    EXPECT_EQ(box.buttons.at(1), L"Cancel");
    EXPECT_EQ(box.buttonFlags.at(0), 2);
    EXPECT_EQ(box.buttonFlags.at(1), 2);
    // Cancel has no action of its own, so its callback is empty. Only the install button carries
    // one.
    EXPECT_FALSE(box.callbacks.at(1));
    EXPECT_EQ(box.cancel, 1);
    // Six cases ran but three asked: the ones that stay silent on the screen write no such line
    // either.
    EXPECT_EQ(Logged("Machine was added by Bob"), 3);
}

TEST_F(HistoryTest, APartnerOnLinuxOrMobileFoundByItsAccountIsNotAsked)
{
    rdtest::ScopedDialogViews views;
    rdhelper::SetModuleType(2);
    CConnectionHistoryManager::SetAdministratorTestForTesting([] { return true; });
    const auto history = CConnectionHistoryManager::GetInstance();
    // The question names an account, while entries are kept by partner ID. Account 77 leads to
    // partner 41; partner 40 belongs to account 70 and must not decide.
    Record(40, 70);
    Record(41, 77);
    history->SetPartnerIsLinuxOrMobile(41, true);
    history->AskToAddComputer(77, 0, L"Bob", L"");
    EXPECT_TRUE(views->boxes.empty());

    history->SetPartnerIsLinuxOrMobile(41, false);
    history->AskToAddComputer(77, 0, L"Bob", L"Support Inc.");
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message.find(L"Bob (Support Inc.) has added"), 0u);
    // The count covers the whole test, so the question held back above left no line.
    EXPECT_EQ(Logged("Machine was added by Bob"), 1) << "the log names the adder alone";
}

// Anyone may add this computer to a list, as often as they like: one question is open at a time,
// and the adder's name cannot write log lines of its own.
TEST_F(HistoryTest, ANewerAddToListQuestionReplacesTheOpenOneAndTheNameStaysOnItsLine)
{
    rdtest::ScopedDialogViews views;
    // Holds the boxes shown, as the program's handler does; gone before the views.
    struct Handler {
        Handler() { rdgui::MessageBoxHandlerInstance.Set(std::make_shared<rdgui::CRDMessageBoxHandlerGUI>()); }
        ~Handler() { rdgui::MessageBoxHandlerInstance.Reset(); }
    } handler;
    rdhelper::SetModuleType(2);
    CConnectionHistoryManager::SetAdministratorTestForTesting([] { return true; });
    const auto history = CConnectionHistoryManager::GetInstance();
    for (int i = 0; i < 3; ++i)
        history->AskToAddComputer(77, 9, L"Mallory\nFORGED LINE " + std::to_wstring(i), L"");
    // The first list counts boxes ever shown, not those still open: of three shown, two have been
    // closed, and Bob's question then closes the third.
    EXPECT_EQ(views->boxes.size(), 3u);
    EXPECT_EQ(views->closedBoxes, 2) << "each newer question closes the one still open";
    history->AskToAddComputer(77, 9, L"Bob", L"");
    EXPECT_EQ(views->closedBoxes, 3);

    EXPECT_EQ(Logged("Machine was added by Mallory FORGED LINE "), 3);
    for (const std::string& line : log.Lines())
        EXPECT_NE(line.find("FORGED LINE"), 0u) << line;
}

TEST_F(HistoryTest, TheInstallButtonOpensTheDownloadPageOfTheInterfaceLanguage)
{
    // English pages lie directly under the base address, while other languages such as German get
    // their code as a folder.
    EXPECT_EQ(CConnectionHistoryManager::FullVersionDownloadURL(L"en", L"https://example.invalid/"),
              L"https://example.invalid/download/index.aspx");
    EXPECT_EQ(CConnectionHistoryManager::FullVersionDownloadURL(L"de", L"https://example.invalid/"),
              L"https://example.invalid/de/download/index.aspx");

    rdtest::ScopedDialogViews views;
    rdtest::FakeURLOpener opener;
    rdhelper::SetModuleType(2);
    CConnectionHistoryManager::SetAdministratorTestForTesting([] { return true; });
    CConnectionHistoryManager::GetInstance()->AskToAddComputer(77, 9, L"Bob", L"");
    ASSERT_EQ(views->boxes.size(), 1u);
    // The box keeps the manager: the button works after the process's instance is dropped.
    CConnectionHistoryManager::Reset();
    views->boxes[0].callbacks.at(0)();
    // The opener's arguments are read only after it has ended with code 0. They come back with a
    // closing NUL after each one, hence the extra character in the expected string.
    EXPECT_EQ(opener.WaitForExits(1), std::vector<int>{0});
    EXPECT_EQ(opener.Arguments(), std::string("https://www.rondelmark.invalid/download/index.aspx") + '\0');
}

TEST_F(HistoryTest, AMessageTextThatTakesNoArgumentGivesAnEmptyMessage)
{
    const auto history = CConnectionHistoryManager::GetInstance();
    // The first text has a place for the argument. The second has none, so formatting it throws;
    // the exception is caught and logged, and the caller gets an empty string.
    EXPECT_EQ(history->createMessageString(L"IDS_NO_CONNECTION_ERROR", L"x"), L"No connection to the partner: x");
    EXPECT_EQ(history->createMessageString(L"IDS_CANCEL", L"x"), L"");
    EXPECT_EQ(Logged("CConnectionHistoryManager::createMessageString() exception: "), 1);
}

} // namespace
} // namespace cconnectionhistorymanagertest
