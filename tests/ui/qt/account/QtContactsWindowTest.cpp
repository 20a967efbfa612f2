// The computers-and-contacts window over a list root that the account server's commands fill: the
// rows it shows after a list and after each push, its context menu and the requests the menu's
// entries send, and its showing when the account signs in, beside the main window.
#include "ui/qt/account/QtContactsWindow.h"

#include "core/BCommand.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/BuddyChatWindow.h"
#include "gui/buddy/CBuddyChatProcessor.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/IChatView.h"
#include "gui/buddy/SendLegacyChatCommands.h"
#include "gui/shell/CMainWindow.h"
#include "session/ClientSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/IMainWindowController.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListFixture.h"
#include "support/BuddyListTree.h"
#include "support/FakeInterProcess.h"
#include "support/ScratchFolder.h"
#include "support/SilentMainWindowController.h"
#include "support/TestUserSettings.h"
#include "ui/account/ContactsListActions.h"
#include "ui/qt/account/AccountWindows.h"
#include "ui/qt/account/BuddyClientNotificationNames.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/ContactsListModel.h"
#include "ui/qt/account/FakeAccountPictureSource.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/QtMainThreadLoop.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QThread>
#include <QTreeView>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace qtcontactswindowtest {
namespace {

using rdgui::CBuddyClientReceive;
using rdgui::QtContactsWindow;
using Receive = CBuddyClientReceive;
namespace names = rdgui::buddynotifications;

// Groups, buddies, accounts and machines have numbers that do not overlap, so a request carrying
// the wrong kind of id fails its comparison.
constexpr uint32_t kAccountId = 4711;
constexpr uint32_t kFriends = 1, kWork = 2;
constexpr uint32_t kAnna = 10, kOffice = 11, kBob = 12;
constexpr uint32_t kAnnaAccount = 900, kAnnaMachine = 300000002, kAnnaSession = 77;

// The list's events as the interface's notifications, with the user information the window reads.
class NotificationBridge {
public:
    // Connects for as long as the bridge lives. Post is static, so the lambda holds no pointer to
    // the bridge.
    NotificationBridge()
        : m_connection(rdgui::s_BuddyCommandReceived.connect([](Receive::eCmd event, void* payload) { Post(event, payload); }))
    {
    }

private:
    static void Post(Receive::eCmd event, void* payload)
    {
        const auto key = [](const char* name) { return QString::fromLatin1(name); };
        // A lambda, not a value read up front: what the payload points to depends on the event, so
        // it may be read as a number only in the cases where it is one.
        const auto u32 = [payload] { return *static_cast<uint32_t*>(payload); };
        QVariantMap info;
        // An event without a case of its own still goes out, under the prefix, "Event" and its
        // number, with no user information.
        QString name = key(names::kPrefix) + QStringLiteral("Event") + QString::number(int(event));
        switch (event) {
        case Receive::eRemoveMachine: {
            const auto& machine = *static_cast<rdgui::tMachineRecord*>(payload);
            name = key(names::kRemoveMachine);
            // A machine is told by two ids, its buddy's and its session's, so both go along.
            info.insert(key(names::kBuddyIdKey), machine.BuddyId);
            info.insert(key(names::kBuddySessionIdKey), machine.BuddySessionId);
            break;
        }
        case Receive::eRemoveBuddy:
            name = key(names::kRemoveBuddy);
            info.insert(key(names::kBuddyIdKey), u32());
            break;
        case Receive::eRemoveGroup:
            name = key(names::kRemoveGroup);
            info.insert(key(names::kGroupIdKey), u32());
            break;
        case Receive::eInsertBuddy:
            name = key(names::kInsertBuddy);
            // An insertion's payload is the whole record, whereas a removal's is just the id.
            info.insert(key(names::kBuddyIdKey), static_cast<rdgui::tBuddyRecord*>(payload)->BuddyId);
            break;
        case Receive::eInsertGroup:
            name = key(names::kInsertGroup);
            info.insert(key(names::kGroupIdKey), u32());
            break;
        case Receive::eClear: name = key(names::kClear); break;
        default: break;
        }
        rdgui::NamedNotificationCenter::defaultCenter().postNotification(name, info);
    }

    // Disconnects by itself when the bridge is destroyed, so no list event reaches a fixture that
    // is gone.
    boost::signals2::scoped_connection m_connection;
};

std::shared_ptr<rdhelper::BCommand> Command(uint8_t type)
{
    return std::make_shared<rdhelper::BCommand>(type, rdhelper::BCommand::ClassAccount);
}

// A contact's machine (or a computer) changing its state.
std::shared_ptr<rdhelper::BCommand> StatePush(uint32_t buddyId, uint32_t accountId, uint32_t sessionId, uint32_t state)
{
    auto command = Command(9);
    command->SetParamU32(18, buddyId);
    // Zero leaves the parameter out altogether, which is how the tests push the state of a plain
    // computer.
    if (accountId)
        command->SetParamU32(24, accountId);
    // The same machine number goes into each push, the office computer's too; the buddy id tells
    // which row changes.
    command->SetParamU32(7, kAnnaMachine);
    command->SetParamU32(26, sessionId);
    // In these tests 2 turns a row online and 1 turns it offline.
    command->SetParamU32(25, state);
    return command;
}

class QtContactsWindowTest : public testing::Test {
protected:
    // The members, the window among them, are already built when this body runs, so the window
    // meets the root and the settings only afterwards.
    QtContactsWindowTest()
    {
        rdtest::EnsureApplication();
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        // Requests carry this account's id, and none go out without a signed-in account, so the
        // tests of the menu depend on this line.
        root->SetLoggedInAccount(kAccountId, 0, 0, L"owner");
        // The contacts' pictures come from a cache of the test's own.
        rdgui::AccountPictureInterface::sharedInstance().setSource(std::make_shared<rdtest::FakeAccountPictureSource>());
    }
    // The window goes first, while the root and settings that it reads still stand; the shared
    // instances follow in the reverse of their setting. Pending changes are static and would
    // otherwise reach the next test.
    ~QtContactsWindowTest() override
    {
        window.reset();
        Receive::ResetPendingChanges();
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // Friends: Anna (a contact), Office PC; Work: Bob (a contact).
    void LoadList()
    {
        rdtest::BuddyListWriter list;
        rdgui::tGroupRecord friends, work;
        friends.groupId = kFriends;
        friends.name = L"Friends";
        work.groupId = kWork;
        work.name = L"Work";
        rdgui::tBuddyRecord anna, office, bob;
        anna.BuddyId = kAnna;
        anna.GroupId = kFriends;
        // An account id makes the record a contact; the office computer below has a HalvornId
        // instead.
        anna.AccountId = kAnnaAccount;
        anna.BuddyAlias = L"Anna";
        office.BuddyId = kOffice;
        office.GroupId = kFriends;
        office.HalvornId = 300000001;
        office.BuddyAlias = L"Office PC";
        bob.BuddyId = kBob;
        bob.GroupId = kWork;
        bob.AccountId = 901;
        bob.BuddyAlias = L"Bob";
        // The order written here is the order of the rows: each group followed by its own buddies,
        // though the buddies come after both groups in the data.
        list.Group(friends).Group(work).Buddy(anna).Buddy(office).Buddy(bob);
        // Fed in through ProcessCommand, as the later pushes are, so the list takes the same path
        // as a change to it.
        Receive::ProcessCommand(rdtest::BuddyListWriter::ListCommand(8, kAccountId, list.Data()));
    }

    // Until the reading that the notifications asked for has run (it may wait for its gap).
    void Settle()
    {
        // The first turn of the event loop delivers what is already queued, which may in turn
        // leave a reading pending.
        QApplication::processEvents();
        QElapsedTimer waited;
        waited.start();
        // The limit of 5 seconds lets a reading that does not come fail the test's expectation
        // instead of hanging the run. With no fixture window there is nothing to wait for, and one
        // turn of the events is all.
        while (window && window->Model().RefreshPending() && waited.elapsed() < 5000) {
            QThread::msleep(5);
            QApplication::processEvents();
        }
    }

    // The rows in the view's order, through expanded groups only, as their accessible texts;
    // each row must stand at its fixed place.
    std::vector<std::string> Rows()
    {
        // Every caller gets a settled list, so tests can push and then compare at once.
        Settle();
        std::vector<std::string> rows;
        QTreeView& view = *window->View();
        // indexBelow() steps through the rows as shown, going from a group into its buddies and on
        // to the next group, and gives an invalid index after the last.
        for (QModelIndex index = view.model()->index(0, 0); index.isValid(); index = view.indexBelow(index)) {
            // The row is not yet in the vector, so its size is the row's number: the third row
            // must start at 2 * kRowHeight.
            EXPECT_EQ(view.visualRect(index).top(), int(rows.size()) * QtContactsWindow::kRowHeight);
            const bool buddy = index.parent().isValid();
            // Two leading spaces mark a buddy's row, so an expected list shows the nesting as well
            // as the order.
            rows.push_back((buddy ? "  " : "") + index.data(Qt::AccessibleTextRole).toString().toStdString());
        }
        return rows;
    }

    QModelIndex RowIndex(int row)
    {
        // Counts shown rows, groups included. After LoadList: 0 Friends, 1 Anna, 2 Office PC, 3
        // Work, 4 Bob. A number past the end gives an invalid index.
        Settle();
        QTreeView& view = *window->View();
        QModelIndex index = view.model()->index(0, 0);
        while (row-- > 0)
            index = view.indexBelow(index);
        return index;
    }

    const rdtest::FakeInterProcess::Sent* SentOfType(uint8_t type) const
    {
        // Gives the first command of the type, so later ones of the same type go unseen. The
        // pointer leads into the link's own list, not to a copy; null means that none was sent.
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == type)
                return &sent;
        return nullptr;
    }

    // Members are built in this order and destroyed in reverse, so the folders stand before the
    // settings are made and outlast them.
    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    // Declared before the window, so it is connected before the window is built.
    NotificationBridge bridge;
    std::unique_ptr<QtContactsWindow> window = std::make_unique<QtContactsWindow>();
};

TEST_F(QtContactsWindowTest, ShowsTheListAndEveryPushInTheListsOrder)
{
    EXPECT_TRUE(Rows().empty());
    LoadList();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (offline)", "  Office PC (offline)", "Work",
                                                "  Bob (offline)"}));

    // Anna's machine comes online, the computer too; then Anna's machine leaves.
    Receive::ProcessCommand(StatePush(kAnna, kAnnaAccount, kAnnaSession, 2));
    // No account id here: the buddy id alone has to find the computer's row.
    Receive::ProcessCommand(StatePush(kOffice, 0, 0, 2));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (online)", "  Office PC (online)", "Work",
                                                "  Bob (offline)"}));
    Receive::ProcessCommand(StatePush(kAnna, kAnnaAccount, kAnnaSession, 1));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (offline)", "  Office PC (online)", "Work",
                                                "  Bob (offline)"}));

    // A group renamed, and one added at the end.
    auto rename = Command(12);
    // The renamed group keeps its place and its buddy; only its text changes.
    rename->SetParamU32(17, kWork);
    rename->SetParamString(10, L"Office");
    Receive::ProcessCommand(rename);
    auto added = Command(10);
    // An id that the tree does not hold yet, so the group comes in as new and empty.
    added->SetParamU32(17, 3);
    added->SetParamString(10, L"Family");
    Receive::ProcessCommand(added);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (offline)", "  Office PC (online)", "Office",
                                                "  Bob (offline)", "Family"}));

    // A deleted buddy leaves the view and the tree.
    auto removed = Command(7);
    removed->SetParamU32(18, kOffice);
    Receive::ProcessCommand(removed);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (offline)", "Office", "  Bob (offline)", "Family"}));
    // Checked after Rows(), which has let the window read the list and take the removed item out
    // of the tree.
    EXPECT_FALSE(root->FindBuddy(kOffice));
}

// The account server's names have no bound of their own: 20 contacts and their group with names
// of 1 MiB, and pushes that rename or add with such names, leave every name the window and the list
// hold at the list's bound. A name that would turn or hide its row's text is shown cleaned.
TEST_F(QtContactsWindowTest, LongNamesAreCutWhenTheListIsReadAndNamesShowCleaned)
{
    const std::wstring huge(1 << 19, L'W'); // 1 MiB in the list's UTF-16
    rdtest::BuddyListWriter list;
    rdgui::tGroupRecord group;
    group.groupId = kFriends;
    group.name = huge;
    list.Group(group);
    // Ids 100 to 119; the pushes below pick 100, 101 and 102 from them.
    for (uint32_t i = 0; i < 20; ++i) {
        rdgui::tBuddyRecord contact;
        contact.BuddyId = 100 + i;
        contact.GroupId = kFriends;
        contact.AccountId = 1000 + i;
        contact.BuddyAlias = huge;
        contact.DisplayName = huge;
        list.Buddy(contact);
    }
    Receive::ProcessCommand(rdtest::BuddyListWriter::ListCommand(8, kAccountId, list.Data()));
    auto rename = Command(13);
    // The name of a buddy, a display name in its properties and the name of a new group: three
    // ways for a long name to come in after the list, each of which must be cut as well.
    rename->SetParamU32(18, 100);
    rename->SetParamString(9, huge);
    Receive::ProcessCommand(rename);
    auto properties = Command(25);
    properties->SetParamU32(18, 101);
    properties->SetParamString(rdgui::CBListRoot::kPropertyDisplayName, huge);
    Receive::ProcessCommand(properties);
    auto added = Command(10);
    added->SetParamU32(17, kWork);
    added->SetParamString(10, huge);
    Receive::ProcessCommand(added);

    std::size_t longest = 0;
    const std::vector<std::string> rows = Rows();
    // One group and its 20 contacts, plus the group added by the last push.
    EXPECT_EQ(rows.size(), 22u);
    // Read by DisplayRole, which holds the name without the state that the accessible text adds.
    for (QModelIndex index = window->View()->model()->index(0, 0); index.isValid();
         index = window->View()->indexBelow(index))
        longest = std::max(longest, std::size_t(index.data(Qt::DisplayRole).toString().size()));
    // Equal, not merely at most: a long name must be cut at the bound, not dropped.
    EXPECT_EQ(longest, rdgui::kMaxListNameLength);
    for (uint32_t g = 0; g < root->GetChildCount(); ++g) {
        const auto item = root->GetChild(g);
        EXPECT_LE(item->GetName().size(), rdgui::kMaxListNameLength);
        for (uint32_t b = 0; b < item->GetChildCount(); ++b) {
            // Each buddy here has an account id and so must be a contact; a failed cast would give
            // null for the lines below.
            const auto contact = std::dynamic_pointer_cast<rdgui::BListContact>(item->GetChild(b));
            ASSERT_TRUE(contact);
            EXPECT_LE(contact->GetName().size(), rdgui::kMaxListNameLength);
            EXPECT_LE(contact->GetBuddyLogin().size(), rdgui::kMaxListNameLength);
            EXPECT_LE(contact->GetContactDisplayName().size(), rdgui::kMaxListNameLength);
        }
    }

    auto hostile = Command(13);
    hostile->SetParamU32(18, 102);
    // A right-to-left override, a zero-width space and a line break. The row must lose all three
    // and keep the plain space and the ampersand: "Erin &Co".
    hostile->SetParamString(9, L"Erin\u202e\u200b &Co\n");
    Receive::ProcessCommand(hostile);
    // Called for its waiting and its check of the row places; the names are looked up by
    // DisplayRole below.
    Rows();
    bool found = false;
    for (QModelIndex index = window->View()->model()->index(0, 0); index.isValid();
         index = window->View()->indexBelow(index))
        found = found || index.data(Qt::DisplayRole).toString() == QStringLiteral("Erin &Co");
    EXPECT_TRUE(found);
}

TEST_F(QtContactsWindowTest, ABurstOfChangesIsReadOnce)
{
    LoadList();
    Settle();
    // Connected after the first list has settled, so its own reset is not counted.
    int resets = 0;
    QObject::connect(window->View()->model(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    // No events are processed between these pushes, so the window cannot read the list until
    // Rows() lets it.
    for (uint32_t id = 100; id < 150; ++id) {
        auto added = Command(10);
        added->SetParamU32(17, id);
        added->SetParamString(10, L"Group " + std::to_wstring(id));
        Receive::ProcessCommand(added);
    }
    // The five rows of the first list and the 50 new groups, which have no buddies.
    EXPECT_EQ(Rows().size(), 5u + 50u);
    EXPECT_EQ(resets, 1);
}

// The window takes removed items out only on the main thread; an item the server adds again
// before that, or a list that replaces the tree, must not lose it there.
TEST_F(QtContactsWindowTest, AnItemAddedAgainBeforeTheWindowReadsTheListStays)
{
    LoadList();
    Settle();
    rdgui::tBuddyRecord office;
    office.BuddyId = kOffice;
    office.GroupId = kFriends;
    office.HalvornId = 300000001;
    office.BuddyAlias = L"Office PC";
    auto removed = Command(7);
    removed->SetParamU32(18, kOffice);
    auto removedGroup = Command(14);
    removedGroup->SetParamU32(17, kWork);
    auto addedGroup = Command(10);
    addedGroup->SetParamU32(17, kWork);
    addedGroup->SetParamString(10, L"Work");
    // All four commands come in before the window gets a turn, so both removals are still waiting
    // when the same ids are added again.
    Receive::ProcessCommand(removed);
    Receive::ProcessCommand(removedGroup);
    // A list holding just the one buddy, sent as an addition: it puts the computer back without
    // touching the other rows.
    Receive::ProcessCommand(rdtest::BuddyListWriter::ListCommand(6, kAccountId, rdtest::BuddyListWriter().Buddy(office).Data()));
    Receive::ProcessCommand(addedGroup);
    // Bob is still there although no command added him again: the group's return cancels its
    // removal together with what it held.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (offline)", "  Office PC (offline)", "Work",
                                                "  Bob (offline)"}));
    EXPECT_TRUE(root->FindBuddy(kOffice));

    // Removals of the tree a new complete list replaces are gone with it.
    Receive::ProcessCommand(removed);
    // The removal is still waiting when the full list arrives. Carried over to the new tree, it
    // would take the computer out of it.
    LoadList();
    EXPECT_EQ(Rows().size(), 5u);
    EXPECT_TRUE(root->FindBuddy(kOffice));
}

// A push every moment, each changing a row: the window reads the list once a gap, not per push.
TEST_F(QtContactsWindowTest, AFloodOfPushesIsReadOnceAGap)
{
    LoadList();
    Settle();
    int readings = 0;
    // Counts finished readings, whichever push caused them, and starts after the first list has
    // been read.
    QObject::connect(&window->Model(), &rdgui::ContactsListModel::rowsRefreshed, [&readings] { ++readings; });
    QElapsedTimer flood;
    flood.start();
    for (int i = 0; i < 200; ++i) {
        // Online and offline in turn, so no push is without effect. The last one, i = 199, is odd
        // and leaves the computer offline.
        Receive::ProcessCommand(StatePush(kOffice, 0, 0, i % 2 == 0 ? 2 : 1));
        // Gives the window a chance to read after each push, so what holds it back must be its own
        // gap.
        QApplication::processEvents();
    }
    // Taken before Rows(), whose waiting would lengthen the time and loosen the limit.
    const qint64 took = flood.elapsed();
    // One reading for each full gap, and two more for the start and the end: a flood of two and a
    // half gaps allows four.
    EXPECT_LE(readings, took / rdgui::ContactsListModel::kRefreshGapMilliseconds + 2);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (offline)", "  Office PC (offline)", "Work",
                                                "  Bob (offline)"}))
        << "the last push shows";
}

TEST_F(QtContactsWindowTest, RowPicturesShowOnlineAndOffline)
{
    LoadList();
    Receive::ProcessCommand(StatePush(kOffice, 0, 0, 2));
    Settle();
    // RowIndex settles the list on each call, so the picture is that of the current state.
    const auto picture = [this](int row) { return RowIndex(row).data(Qt::DecorationRole).value<QPixmap>().toImage(); };
    // A group's row has no picture.
    EXPECT_TRUE(RowIndex(0).data(Qt::DecorationRole).isNull());
    // Online is filled green in the middle, offline is empty there.
    EXPECT_GT(picture(2).pixelColor(8, 8).green(), 0x80);
    // Row 1 is Anna, who stays offline, and row 2 the computer pushed online above. Alpha 0 means
    // that the middle is left transparent, not painted in some pale colour.
    EXPECT_EQ(picture(1).pixelColor(8, 8).alpha(), 0);
    EXPECT_NE(picture(1), picture(2));
}

TEST_F(QtContactsWindowTest, ContextMenuOffersItsEntriesAndRenameSendsTheTypedName)
{
    LoadList();
    Settle();
    // Row 3 is the group Work. The menu is the caller's to delete.
    QMenu* menu = window->MenuForRow(RowIndex(3));
    std::vector<std::string> entries;
    for (const QAction* action : menu->actions())
        entries.push_back(action->text().toStdString());
    EXPECT_EQ(entries, (std::vector<std::string>{"Rename…", "Add Computer…", "Add Contact…", "Delete"}));

    menu->actions()[0]->trigger();
    QInputDialog* dialog = window->OpenDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Rename"));
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // The field must hold the focus from the start, so that typing replaces the name without a
    // click.
    EXPECT_EQ(dialog->focusWidget(), field);
    EXPECT_EQ(field->text(), QStringLiteral("Work"));
    field->setText(QStringLiteral("Projects"));
    // The key goes to the field, not to the dialog's accept(), to show that Return typed there
    // finishes the renaming.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    delete menu;

    const auto* sent = SentOfType(12);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->command.GetParamU32(17).value, kWork);
    EXPECT_EQ(sent->command.GetParamString(10).value, L"Projects");
    // The request names the signed-in account as well as the group.
    EXPECT_EQ(sent->command.GetParamU32(6).value, kAccountId);
    // No answer has come, so the change is still pending, yet the new name already shows in the
    // row.
    EXPECT_EQ(Receive::GetPendingChanges().size(), 1u);
    EXPECT_EQ(Rows()[3], "Projects");
}

// The list asked for again after a refusal keeps the names the tree holds, so the refused name
// must be taken back by the refusal itself; a rename made by the server's own push stays.
TEST_F(QtContactsWindowTest, ARefusedRenameTakesTheOldNameBack)
{
    LoadList();
    Settle();
    // The first parameter carries the number that the rename returned; it ties the refusal to its
    // request and so to the name to take back.
    const auto refuse = [](uint32_t number) {
        auto answer = Command(1);
        answer->SetParamU32(1, number);
        answer->SetParamU32(2, 12);
        answer->SetParamString(14, L"That name is taken");
        Receive::ProcessCommand(answer);
    };
    const uint32_t group = rdgui::contactslist::RenameGroup(kWork, L"Projects");
    const uint32_t buddy = rdgui::contactslist::RenameBuddy(kOffice, L"Desk");
    // Without a request number there would be nothing to refuse, so the test stops at a zero.
    ASSERT_NE(group, 0u);
    ASSERT_NE(buddy, 0u);
    // Both new names show before any answer, so the refusals below have something to undo.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (offline)", "  Desk (offline)", "Projects",
                                                "  Bob (offline)"}));
    refuse(group);
    refuse(buddy);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (offline)", "  Office PC (offline)", "Work",
                                                "  Bob (offline)"}));
    EXPECT_TRUE(SentOfType(18)) << "the list is still asked for again";
}

TEST_F(QtContactsWindowTest, TheRowsArrowButtonOpensItsMenu)
{
    LoadList();
    // The row's rectangle and the popup need a window that is shown and laid out.
    window->Show();
    Settle();
    QWidget* viewport = window->View()->viewport();
    // Sends the press straight to the viewport and gives the menu it opened, or null when no popup
    // is up.
    const auto press = [viewport](QPoint at) {
        QMouseEvent event(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };
    const QRect row = window->View()->visualRect(RowIndex(1));
    // The middle of the row selects it; the button at its right end opens the menu.
    EXPECT_FALSE(press(row.center()));
    // Half a row's height from the right end is the middle of the square that holds the button.
    QMenu* menu = press(QPoint(row.right() - QtContactsWindow::kRowHeight / 2, row.center().y()));
    ASSERT_TRUE(menu);
    // Anna is a contact: the four entries that groups have too, a separator, which counts as an
    // action, the request to join and the chat.
    EXPECT_EQ(menu->actions().size(), 7);
    EXPECT_EQ(window->View()->currentIndex(), RowIndex(1));
    menu->close();
}

TEST_F(QtContactsWindowTest, BuddyEntriesRenameAddAndDeleteThroughTheAccountServer)
{
    LoadList();
    Settle();
    // Opens the row's menu and triggers the entry at that place. A null text leaves any dialog
    // alone, which suits Delete: it needs no typed name.
    const auto run = [this](int row, int entry, const QString& typed) {
        QMenu* menu = window->MenuForRow(RowIndex(row));
        menu->actions()[entry]->trigger();
        if (QInputDialog* dialog = window->OpenDialog(); dialog && !typed.isNull()) {
            dialog->setTextValue(typed);
            dialog->accept();
        }
        delete menu;
    };
    run(2, 0, QStringLiteral("Desk"));
    // Spaces typed between the digits must not matter: the request is expected to carry 123456789.
    run(2, 1, QStringLiteral("123 456 789"));
    run(2, 2, QStringLiteral("carla@example.com"));
    // Deleting comes last because it moves the rows below it up; the calls before count on the
    // computer being in row 2.
    run(1, 3, {});

    const auto* renamed = SentOfType(13);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->command.GetParamU32(18).value, kOffice);
    EXPECT_EQ(renamed->command.GetParamString(9).value, L"Desk");
    // Additions go into the row's group.
    std::vector<uint32_t> addedComputers, addedGroups;
    std::vector<std::wstring> addedAccounts;
    for (const auto& sent : link->sent) {
        // Computers and contacts are both added by type 6 and told apart by parameter 7, which
        // reads as 0 where a contact's account name is sent instead.
        if (sent.command.GetType() != 6)
            continue;
        addedGroups.push_back(sent.command.GetParamU32(17).value);
        if (const uint32_t halvorn = sent.command.GetParamU32(7).value)
            addedComputers.push_back(halvorn);
        else
            addedAccounts.push_back(sent.command.GetParamString(8).value);
    }
    EXPECT_EQ(addedComputers, (std::vector<uint32_t>{123456789}));
    EXPECT_EQ(addedAccounts, (std::vector<std::wstring>{L"carla@example.com"}));
    EXPECT_EQ(addedGroups, (std::vector<uint32_t>{kFriends, kFriends}));
    const auto* deleted = SentOfType(7);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->command.GetParamU32(18).value, kAnna);
    // The renaming and the deletion show at once, but the two additions have no row: nothing has
    // come from the server for them.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Desk (offline)", "Work", "  Bob (offline)"}));
}

TEST_F(QtContactsWindowTest, DeletingAGroupSendsItsIdAndTakesItOut)
{
    LoadList();
    Settle();
    QMenu* menu = window->MenuForRow(RowIndex(3));
    menu->actions()[3]->trigger();
    delete menu;
    const auto* deleted = SentOfType(14);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->command.GetParamU32(17).value, kWork);
    // Bob goes with his group, though the request names only the group.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Friends", "  Anna (offline)", "  Office PC (offline)"}));
    EXPECT_FALSE(root->FindGroup(kWork));
}

TEST_F(QtContactsWindowTest, NothingIsSentWhileSignedOutOrForAnIdThatIsNoNumber)
{
    LoadList();
    Settle();
    QMenu* menu = window->MenuForRow(RowIndex(0));
    menu->actions()[1]->trigger();
    // A letter among the digits makes the text no ID, so accepting the dialog must send nothing.
    window->OpenDialog()->setTextValue(QStringLiteral("12a"));
    window->OpenDialog()->accept();
    // Account 0 means signed out. The menu was opened while signed in, so its Delete entry has to
    // check the account when it is triggered.
    root->SetLoggedInAccount(0, 0, 0, L"");
    menu->actions()[3]->trigger();
    delete menu;
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(QtContactsWindowTest, ShowsWhenTheAccountSignsInRightOfTheMainWindow)
{
    // The fixture's own window must not stand beside the installed one. From here on, Settle just
    // runs the events once, so the loops below do the waiting.
    window.reset();
    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("Rondelmark"));
    mainWindow.setGeometry(40, 30, 360, 222);
    mainWindow.show();
    // Installed before the start-up has made the settings, it follows them once they exist.
    rdshared::UserSettingsInstance.Reset();
    rdgui::InstallAccountWindows();
    QtContactsWindow* installed = rdgui::InstalledContactsWindow();
    ASSERT_TRUE(installed);
    Settle();
    // Installed is not shown: no account has signed in yet.
    EXPECT_FALSE(installed->Widget()->isVisible());
    rdshared::UserSettingsInstance.Set(settings);

    // The list changes without a notification: only the login state tells of the sign-in.
    rdtest::EnsureGroup(*root, kFriends, L"Friends");
    rdtest::EnsureGroup(*root, kWork, L"Work");
    QElapsedTimer waited;
    waited.start();
    while (!installed->Widget()->isVisible() && waited.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        // Each round goes from false to true, so a window that began to follow the settings after
        // the last round still sees a change to signed in.
        for (const bool signedIn : {false, true})
            settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, signedIn, false, rdhelper::ChangedByLogic);
        Settle();
    }
    EXPECT_TRUE(installed->Widget()->isVisible());
    EXPECT_EQ(installed->Widget()->windowTitle(), QStringLiteral("Computers & Contacts"));
    // right() is the last column of the frame, title bar and borders included; one more is the
    // first free column, and the gap is counted from there.
    EXPECT_GE(installed->Widget()->x(), mainWindow.frameGeometry().right() + 1 + QtContactsWindow::kGapToMainWindow);
    // Both groups went into the tree without a notification, so the window must have read the list
    // because of the sign-in.
    EXPECT_EQ(installed->View()->model()->rowCount(), 2);

    // Closed by the person, it stays closed while the same account stays signed in.
    installed->Widget()->hide();
    // A change to the list is no reason to open a window that the person has closed; the explicit
    // call below is.
    Receive::ProcessCommand(StatePush(kOffice, 0, 0, 2));
    Settle();
    EXPECT_FALSE(installed->Widget()->isVisible());
    rdgui::ShowContactsWindow();
    EXPECT_TRUE(installed->Widget()->isVisible());

    // Signed out, the list is empty.
    root->ClearList();
    // The tree is emptied before the login state changes, so the reading that the change brings
    // finds no rows.
    root->SetLoggedInAccount(0, 0, 0, L"");
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, false, false, rdhelper::ChangedByLogic);
    Settle();
    EXPECT_EQ(installed->View()->model()->rowCount(), 0);
    // Done before the fixture's destructor takes away the root and settings that the installed
    // window uses.
    rdgui::CloseAccountWindows();
    EXPECT_FALSE(rdgui::InstalledContactsWindow());
}

// The chat from a row's menu, through the real processor and chat window into a recording view
// that stands for the main window's chat area; what the window would send is recorded.
class RecordingChatView : public rdgui::IChatView {
public:
    // Replaces the receiver held before: the view is shared by all chats, so a text goes to the
    // one that set it last.
    void SetSendMessage(SendMessage send) override { this->send = std::move(send); }
    void PrintMessage(const std::wstring&, const std::optional<std::wstring>&) override {}
    void SetSendEnabled(bool) override {}
    // Replaces the names too, so they are those of the chat shown now.
    void SetParticipantNames(const std::vector<std::wstring>& names) override { this->names = names; }

    SendMessage send;
    std::vector<std::wstring> names;
};

class RecordingChatSender : public ChatLogic::ISendLegacyChatCommandsGui {
public:
    void StartChat(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner& partner, const std::wstring& text,
                   uint32_t chatId) override
    {
        // The result wrapper is left unanswered, so no start is reported as delivered or failed.
        started.push_back({partner, text});
        // Kept in step with the started texts: the same index in both gives a text and its chat.
        // The fixture also cleans up by these ids.
        chats.push_back(chatId);
    }
    void SendUpgradeNotification(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner&) override {}
    void SendChatMessage(const ChatLogic::ResultWrapperPtr&, uint32_t, const std::wstring&,
                         const boost::posix_time::ptime&) override
    {
    }
    void InvitePartner(const ChatLogic::ResultWrapperPtr&, const ChatLogic::Partner&, uint32_t,
                       const std::wstring&) override
    {
    }
    void JoinChat(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}
    void LeaveChat(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}
    void SendFullChatList(const ChatLogic::ResultWrapperPtr&, uint32_t) override {}

    std::vector<std::pair<ChatLogic::Partner, std::wstring>> started;
    std::vector<uint32_t> chats;
};


class QtContactsWindowChatTest : public QtContactsWindowTest {
protected:
    static constexpr uint64_t kHandle = 5;
    static constexpr uint32_t kOwnHalvorn = 300000009;

    // The base fixture has already put the root, settings and link in place. What the chat
    // processor needs follows, from the loop to the window factory, and the processor is created
    // after all of it.
    QtContactsWindowChatTest()
    {
        // 300000009 fits into a signed 32-bit number, so the cast keeps the value.
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kOwnHalvorn), false,
                              rdhelper::ChangedByLogic);
        rdgui::CMainThreadCall::SetLoop(loop);
        mainWindow->SetMainWindowController(&controller);
        rdgui::MainWindowInstance.Set(mainWindow);
        rdgui::SetMainWindowChatView(view, kHandle);
        // Real chat windows, but with the recording sender. The factory holds the fixture's
        // address, so it must be taken back before the fixture goes.
        rdgui::CBuddyChatProcessor::SetWindowFactory([this](uint32_t chatId) {
            return std::make_shared<rdgui::BuddyChatWindow>(int(chatId), sender);
        });
        rdgui::CBuddyChatProcessor::Create();
        LoadList();
        Settle();
    }
    // The chats are closed while the processor still exists, then the processor goes, then the
    // factory that it used. The view, the main window and the loop come last because the chats
    // depend on them.
    ~QtContactsWindowChatTest() override
    {
        rdgui::CBuddyChatProcessor::GetInstance()->CloseChats(false);
        rdgui::CBuddyChatProcessor::Destroy();
        rdgui::CBuddyChatProcessor::SetWindowFactory({});
        // The chat table is the process's: a later test must not find these chats.
        for (const uint32_t chatId : sender->chats)
            ChatLogic::ChatManager::GetInstance()->RemoveChat(chatId);
        rdgui::SetMainWindowChatView(nullptr, 0);
        rdgui::MainWindowInstance.Reset();
        // The main window was given the bare address of a member, so it is taken back before that
        // member is destroyed.
        mainWindow->SetMainWindowController(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // A separator has no text of its own, so it stands as "-" and its place can be compared too.
    std::vector<std::string> Entries(int row)
    {
        QMenu* menu = window->MenuForRow(RowIndex(row));
        std::vector<std::string> entries;
        for (const QAction* action : menu->actions())
            entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        delete menu;
        return entries;
    }

    // The row's Chat entry, then the text sent from the chat view.
    void ChatFromRow(int row, const std::wstring& text)
    {
        QMenu* menu = window->MenuForRow(RowIndex(row));
        // Chat is the last entry for contacts and computers alike, though their menus differ in
        // length. A group's last entry is Delete, so this is for buddy rows.
        menu->actions().back()->trigger();
        delete menu;
        // An empty receiver means that no chat took the view; calling it would throw.
        ASSERT_TRUE(view->send);
        view->send(text);
    }

    // The program's loop: the list's refreshes reach the main thread through it.
    std::shared_ptr<rdgui::QtMainThreadLoop> loop = std::make_shared<rdgui::QtMainThreadLoop>();
    // Built with the same number as kHandle, under which the recording view is registered.
    rdtest::RecordingMainWindowController controller{5};
    std::shared_ptr<rdgui::CMainWindow> mainWindow = rdgui::CMainWindow::Create();
    std::shared_ptr<RecordingChatView> view = std::make_shared<RecordingChatView>();
    std::shared_ptr<RecordingChatSender> sender = std::make_shared<RecordingChatSender>();
};

TEST_F(QtContactsWindowChatTest, OnlyBuddyRowsOfferAChat)
{
    const std::vector<std::string> group{"Rename…", "Add Computer…", "Add Contact…", "Delete"};
    std::vector<std::string> buddy = group;
    buddy.insert(buddy.end(), {"-", "Chat"});
    // A contact may also be asked to join; a computer only chats.
    std::vector<std::string> contact = buddy;
    // Inserted before the last element, so the order becomes separator, request to join, Chat.
    contact.insert(contact.end() - 1, "Ask to Join My Meeting");
    EXPECT_EQ(Entries(0), group);
    EXPECT_EQ(Entries(1), contact);
    EXPECT_EQ(Entries(2), buddy);
}

// A contact is the partner by its account, a computer by its ID; either way the chat shows in the
// main window's chat view, and the first text starts the chat with that partner.
TEST_F(QtContactsWindowChatTest, ChatEntryOpensTheChatWithTheRowsBuddyInTheMainWindow)
{
    // Drops whatever the setup posted, so the comparison below sees what the Chat entry caused.
    controller.posted.clear();
    ChatFromRow(1, L"hello");
    EXPECT_EQ(view->names, (std::vector<std::wstring>{L"Anna"}));
    EXPECT_EQ(controller.posted, (std::vector<std::wstring>{rdgui::IMainWindowController::kEnableChat}));
    // Opened again, the contact's chat is the one already held.
    ChatFromRow(1, L"again");
    ChatFromRow(2, L"hello");
    ASSERT_EQ(view->names.size(), 1u);
    // Searched for, not compared whole: the chat's name for a computer may hold more than its
    // alias.
    EXPECT_NE(view->names[0].find(L"Office PC"), std::wstring::npos);
    // Back to the contact: the view, shared by both chats, sends into the contact's again.
    ChatFromRow(1, L"back");
    EXPECT_EQ(view->names, (std::vector<std::wstring>{L"Anna"}));
    using Started = std::pair<ChatLogic::Partner, std::wstring>;
    // A contact has its account and no ID, a computer the reverse. Each text went to the buddy
    // whose row was used last, in the order of the calls.
    EXPECT_EQ(sender->started, (std::vector<Started>{{{kAnnaAccount, 0}, L"hello"},
                                                     {{kAnnaAccount, 0}, L"again"},
                                                     {{0, 300000001}, L"hello"},
                                                     {{kAnnaAccount, 0}, L"back"}}));
    ASSERT_EQ(sender->chats.size(), 4u);
    // Texts 0, 1 and 3 belong to the contact's one chat and text 2 to the computer's, so going
    // back to the contact opens no third chat.
    EXPECT_EQ(sender->chats[1], sender->chats[0]);
    EXPECT_NE(sender->chats[2], sender->chats[0]);
    EXPECT_EQ(sender->chats[3], sender->chats[0]);
}

} // namespace
} // namespace qtcontactswindowtest
