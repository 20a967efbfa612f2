// The session list's rows offscreen: their buttons shown and set as the entry allows, the mouse-over
// colours, the inline rename and the menu it commits, names cleaned for showing; the list's rows
// over its sorting proxy, its height, the admission of waiting people, the header and the row
// objects' change announcements.
#include "core/ParticipantIdentifier.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/RDColor.h"
#include "ui/qt/account/AccountPictureImages.h"
#include "ui/qt/widgets/QtSessionListEntry.h"
#include "ui/qt/widgets/QtSessionListModel.h"
#include "ui/qt/widgets/QtSessionListRow.h"
#include "ui/qt/widgets/QtSessionListView.h"
#include "ui/widgets/CSessionListPartnerEntry.h"
#include "ui/widgets/SessionListEntryMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QMouseEvent>
#include <QMenu>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

namespace qtsessionlistviewtest {
namespace {

using rdgui::QtSessionListRow;
using rdgui::SessionListEntryMenu;
using rdhelper::ParticipantIdentifier;
using E = rdgui::ISessionListParticipantEntry;

// A participant whose answers are plain fields: a test sets what the row may show and reads back
// what the row did. Renaming only adds to renamedTo and leaves both names as they were, while
// audio and remote control are really switched.
class FakeEntry : public rdgui::CSessionListPartnerEntry {
public:
    // The number becomes the second half of the identifier {1, number}, under which the list finds
    // the row; two entries with the same number are the same participant to it.
    explicit FakeEntry(int32_t number = 1) : CSessionListPartnerEntry({}, {1, number}) {}
    std::wstring GetDisplayName() const override { return name; }
    std::wstring GetEditName() const override { return editName; }
    void SetEditName(const std::wstring& text) override { renamedTo.push_back(text); }
    bool CanRename() const override { return true; }
    uint32_t GetRemoteControlState() const override { return control; }
    // Answers for a whole group of rights, while HasRights answers for one kind. Kinds other than
    // audio are never granted here, whatever SetRights is told.
    bool CanChangeRights(uint32_t group) const override { return group == 1 && audioShown; }
    bool HasRights(uint32_t kind, uint32_t) const override { return kind == kRightAudio && audio; }
    bool CanChangeDirection() const override { return direction; }
    bool CanClose() const override { return true; }
    bool CanShowPreferences() const override { return false; }
    bool IsVisible() const override { return visible; }
    void SetRights(uint32_t kind, uint32_t, bool grant) override
    {
        if (kind == kRightAudio)
            audio = grant;
    }
    // Switching gives one of the two shown states; kNotShown comes only from the default or from a
    // test that sets it.
    void SetRemoteControl(bool enable) override { control = enable ? kShownOn : kShownOff; }

    std::wstring name = L"Anna";
    std::wstring editName = L"Anna";
    std::vector<std::wstring> renamedTo;
    uint32_t control = kNotShown;
    bool audioShown = false;
    bool audio = false;
    bool direction = false;
    bool visible = true;
};

class QtSessionListViewTest : public testing::Test {
protected:
    QtSessionListViewTest() { rdtest::EnsureApplication(); }
};

TEST_F(QtSessionListViewTest, ARowShowsTheButtonsItsEntryAllowsWithTheirStates)
{
    struct Case {
        uint32_t control;
        bool audioShown, audio, direction;
    };
    for (const Case& c : {Case{E::kNotShown, false, false, false}, Case{E::kShownOn, true, true, true},
                          Case{E::kShownOff, true, false, false}}) {
        auto entry = std::make_shared<FakeEntry>();
        entry->control = c.control;
        entry->audioShown = c.audioShown;
        entry->audio = c.audio;
        entry->direction = c.direction;
        QtSessionListRow row(entry, 9);
        // isVisible is false for a child whose window isn't shown, so without this call the checks
        // for visible buttons could not succeed.
        row.show();
        SCOPED_TRACE(c.control);
        EXPECT_EQ(row.RemoteControlButton()->isVisible(), c.control != E::kNotShown);
        EXPECT_EQ(row.RemoteControlButton()->isChecked(), c.control == E::kShownOn);
        EXPECT_EQ(row.AudioButton()->isVisible(), c.audioShown);
        EXPECT_EQ(row.AudioButton()->isChecked(), c.audio);
        EXPECT_EQ(row.DirectionButton()->isVisible(), c.direction);
        EXPECT_TRUE(row.MenuButton()->isVisible());
        for (QToolButton* button : {row.RemoteControlButton(), row.AudioButton(), row.DirectionButton(), row.MenuButton()})
            EXPECT_FALSE(button->toolTip().isEmpty());
    }
}

// A click has to go through the entry and back: the entry's field leaves its off state, and the
// button then shows what the entry says.
TEST_F(QtSessionListViewTest, TheButtonsSwitchTheEntryAndShowTheNewState)
{
    auto entry = std::make_shared<FakeEntry>();
    entry->control = E::kShownOff;
    entry->audioShown = true;
    QtSessionListRow row(entry, 9);
    row.show();
    row.AudioButton()->click();
    EXPECT_TRUE(entry->audio);
    EXPECT_TRUE(row.AudioButton()->isChecked());
    row.RemoteControlButton()->click();
    EXPECT_EQ(entry->control, E::kShownOn);
    EXPECT_TRUE(row.RemoteControlButton()->isChecked());
}

TEST_F(QtSessionListViewTest, TheMouseOverTakesTheContactListsColours)
{
    QtSessionListRow row(std::make_shared<FakeEntry>(), 9);
    row.show();
    // The events are made by hand, so the test doesn't depend on where a real pointer is.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.IsHighlighted());
    // HexArgb writes the colour as #AARRGGBB. The row's style sheet has to spell it in that same
    // form for the search to find it.
    const QString fill = rdgui::RDColor::colorWithName(rdgui::RDColor::kBuddyListMouseOverFillColor).name(QColor::HexArgb);
    EXPECT_TRUE(row.styleSheet().contains(fill)) << row.styleSheet().toStdString();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.IsHighlighted());
    EXPECT_TRUE(row.styleSheet().isEmpty());
}

TEST_F(QtSessionListViewTest, RenamingInlineCommitsOnReturnAndWhenTheMenuOpens)
{
    auto entry = std::make_shared<FakeEntry>();
    entry->editName = L"Anna Berg";
    QtSessionListRow row(entry, 9);
    row.show();
    row.StartRenaming();
    EXPECT_TRUE(row.IsEditing());
    EXPECT_EQ(row.RenameField()->text(), QStringLiteral("Anna Berg"));
    row.RenameField()->setText(QStringLiteral("Anna B."));
    // Emitting the field's signal stands for pressing Return and needs no keyboard focus.
    emit row.RenameField()->returnPressed();
    EXPECT_FALSE(row.IsEditing());
    EXPECT_EQ(entry->renamedTo, (std::vector<std::wstring>{L"Anna B."}));

    // The field starts from "Anna Berg" again, since the fake only records a rename. This time
    // opening the menu has to commit the text, so that an unfinished rename isn't lost: renamedTo
    // now ends with "Anna C.".
    row.StartRenaming();
    row.RenameField()->setText(QStringLiteral("Anna C."));
    row.ShowMenu();
    EXPECT_FALSE(row.IsEditing());
    EXPECT_EQ(entry->renamedTo.back(), L"Anna C.");
    row.Menu()->hide();
}

TEST_F(QtSessionListViewTest, TheMenuListsTheAllowedItemsWithTheirTagsAndTheRenameItemStartsRenaming)
{
    auto entry = std::make_shared<FakeEntry>();
    entry->audioShown = true;
    entry->audio = true;
    QtSessionListRow row(entry, 9);
    row.show();
    row.ShowMenu();
    std::vector<uint32_t> tags;
    QAction* rename = nullptr;
    for (QAction* action : row.Menu()->actions()) {
        // The tag travels in the action's data, so the order can be checked without relying on the
        // texts.
        tags.push_back(action->data().toUInt());
        if (action->data().toUInt() == SessionListEntryMenu::kRename)
            rename = action;
        EXPECT_FALSE(action->text().isEmpty());
    }
    row.Menu()->hide();
    // All four allow items are listed although the fake grants audio alone: a right that is off
    // still has its item. The fake refuses preferences and a change of direction, and no item
    // stands for either.
    EXPECT_EQ(tags, (std::vector<uint32_t>{SessionListEntryMenu::kChat, SessionListEntryMenu::kRename,
                                           SessionListEntryMenu::kAllowAudio,
                                           SessionListEntryMenu::kAllowVideo, SessionListEntryMenu::kAllowChat,
                                           SessionListEntryMenu::kAllowFiles, SessionListEntryMenu::kClose}));
    ASSERT_NE(rename, nullptr);
    // The action was found while the menu was open and is used after it was hidden, so hiding must
    // not destroy the menu's actions.
    rename->trigger();
    EXPECT_TRUE(row.IsEditing());
}

TEST_F(QtSessionListViewTest, ANameIsShownAsPlainTextWithoutDirectionOrZeroWidthCharacters)
{
    auto entry = std::make_shared<FakeEntry>();
    // U+202E turns the reading direction: if it stayed, "gnp.exe" would appear as "exe.png".
    // U+200B is invisible and U+0007 is a control character. All three are dropped, while the tags
    // stay as ordinary characters.
    entry->name = L"<b>Eve</b>\u202Egnp.exe\u200B\u0007";
    QtSessionListRow row(entry, 9);
    EXPECT_EQ(row.NameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.NameLabel()->text(), QStringLiteral("<b>Eve</b>gnp.exe"));
}

// The names the list shows, top to bottom.
std::vector<std::wstring> Shown(const rdgui::QtSessionListView& view)
{
    std::vector<std::wstring> names;
    // Read through the proxy, since the order on screen is the proxy's and not the order of
    // adding.
    for (int row = 0; row < view.Proxy().rowCount(); ++row)
        names.push_back(view.Proxy().index(row, 0).data().toString().toStdWString());
    return names;
}

std::shared_ptr<FakeEntry> Named(int32_t number, const std::wstring& name)
{
    auto entry = std::make_shared<FakeEntry>(number);
    entry->name = name;
    return entry;
}

TEST_F(QtSessionListViewTest, TheListShowsVisibleRowsByNameWithWaitingPeopleFirstAndOneRowPerParticipant)
{
    rdgui::QtSessionListView view(9);
    view.show();
    auto anna = Named(1, L"anna");
    view.AddEntry(Named(2, L"Carl"));
    view.AddEntry(anna);
    view.AddEntry(Named(3, L"Bert"));
    // Sorting ignores case: by character codes "anna" would come after "Carl", as 'a' is 97 and
    // 'C' is 67.
    EXPECT_EQ(Shown(view), (std::vector<std::wstring>{L"anna", L"Bert", L"Carl"}));

    // The same participant again: its row takes the new row object, and a rename moves it.
    auto again = Named(1, L"Dora");
    // {1, 1} is already listed, so the count stays at 3 and the existing place takes the new
    // entry. It moves from first to last as "anna" becomes "Dora".
    view.AddEntry(again);
    EXPECT_EQ(view.RowCount(), 3u);
    ASSERT_NE(view.Row({1, 1}), nullptr);
    EXPECT_EQ(view.Row({1, 1})->Entry(), again);
    EXPECT_EQ(Shown(view), (std::vector<std::wstring>{L"Bert", L"Carl", L"Dora"}));

    // A hidden participant leaves the list and comes back with a row of its own.
    again->visible = false;
    // The fake's visibility is a plain field that announces nothing, so the list learns of the
    // change only when told to reload.
    view.ReloadEntries();
    EXPECT_EQ(view.Row({1, 1}), nullptr);
    EXPECT_EQ(view.DisplayedRowCount(), 2);
    again->visible = true;
    view.ReloadEntries();
    ASSERT_NE(view.Row({1, 1}), nullptr);
    EXPECT_EQ(view.Row({1, 1})->NameLabel()->text(), QStringLiteral("Dora"));

    // Waiting people have no participant name: they come first, by their own names, as plain text.
    view.AddPendingParticipant({1, 9}, {L"<i>Zoe</i>", 1, 0, ""});
    view.AddPendingParticipant({1, 8}, {L"Yann", 1, 0, ""});
    EXPECT_EQ(Shown(view), (std::vector<std::wstring>{L"<i>Zoe</i>", L"Yann", L"Bert", L"Carl", L"Dora"}));
    ASSERT_NE(view.PendingRow({1, 9}), nullptr);
    EXPECT_EQ(view.PendingRow({1, 9})->TextLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view.PendingRow({1, 9})->TextLabel()->text().contains(QStringLiteral("<i>Zoe</i>")));
    // A participant's identifier is no waiting person; removing a participant as one does nothing.
    view.AddPendingParticipant({1, 2}, {L"Mallory", 1, 0, ""});
    view.RemovePendingParticipant({1, 2});
    // RowCount covers participants only: the two waiting people are shown as well but not counted.
    // {1, 2} is Carl, whose row survives both calls.
    EXPECT_EQ(view.RowCount(), 3u);
    EXPECT_NE(view.Row({1, 2}), nullptr);

    view.RemovePendingParticipant({1, 9});
    view.RemoveEntry({1, 3});
    EXPECT_EQ(Shown(view), (std::vector<std::wstring>{L"Yann", L"Carl", L"Dora"}));
}

TEST_F(QtSessionListViewTest, TheListGrowsTwentySixPointsARowUpToTwelveAndScrollsBeyond)
{
    struct Case {
        int rows, height;
        bool scrolls;
    };
    // Each row adds 26 up to 12 * 26 = 312. Thirteen rows would need 338, so the height stays and
    // the scroll bar gets a range.
    for (const Case& c : {Case{0, 0, false}, Case{1, 26, false}, Case{3, 78, false}, Case{11, 286, false},
                          Case{12, 312, false}, Case{13, 312, true}, Case{40, 312, true}}) {
        rdgui::QtSessionListView view(9);
        // Taller than 312, so the cap comes from the row limit and not from a lack of room.
        view.resize(300, 600);
        view.show();
        // i + 1 gives each row an identifier of its own; a repeated one would replace a row
        // instead of adding one.
        for (int32_t i = 0; i < c.rows; ++i)
            view.AddEntry(Named(i + 1, L"P" + std::to_wstring(i)));
        // Layout work can wait in posted events, so these are delivered before anything is
        // measured.
        QApplication::processEvents();
        EXPECT_EQ(view.List()->height(), c.height) << c.rows;
        EXPECT_EQ(view.List()->verticalScrollBar()->maximum() > 0, c.scrolls) << c.rows;
        if (c.rows > 0)
            EXPECT_EQ(view.List()->visualRect(view.Proxy().index(0, 0)).height(), 26);
    }
}

TEST_F(QtSessionListViewTest, AWaitingPersonsClickAsksAndOnlyAnAnswerWhileTheyStillWaitDecides)
{
    rdgui::QtSessionListView view(9);
    view.show();
    // Each question is kept with its callback instead of opening a dialog, so the test chooses
    // when the answer comes and can give it late.
    std::vector<std::pair<std::wstring, std::function<void(int)>>> asked;
    view.SetAdmissionQuestion([&](const rdgui::QtSessionListEntry& person, std::function<void(int)> answered) {
        asked.emplace_back(person.pendingParticipantName().toStdWString(), std::move(answered));
    });
    std::vector<std::pair<ParticipantIdentifier, bool>> decided;
    // The decision is only recorded. The person stays listed until RemovePendingParticipant is
    // called, so the one callback can be answered several times below.
    view.SetDecision([&](const ParticipantIdentifier& id, bool admit) { decided.emplace_back(id, admit); });
    view.AddEntry(Named(1, L"Anna"));
    view.AddPendingParticipant({1, 9}, {L"Wanda", 1, 0, ""});

    ASSERT_NE(view.PendingRow({1, 9}), nullptr);
    // A click is a press and a release, and the pair has to ask just once. The release passes
    // NoButton as held, because Qt's buttons argument gives the state after the event.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QWidget* row = view.PendingRow({1, 9});
        const QPointF at(5, 5);
        QMouseEvent event(type, at, row->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(row, &event);
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, L"Wanda");
    // Cancel leaves the person waiting; allow and deny decide.
    for (const auto& [answer, expected] : std::vector<std::pair<int, std::vector<std::pair<ParticipantIdentifier, bool>>>>{
             {rdgui::QtSessionListView::kCancel, {}},
             {-1, {}},
             {rdgui::QtSessionListView::kDeny, {{{1, 9}, false}}},
             {rdgui::QtSessionListView::kAdmit, {{{1, 9}, true}}}}) {
        decided.clear();
        asked[0].second(answer);
        EXPECT_EQ(decided, expected) << answer;
    }

    // A question that outlived the request, and a click on a participant, decide nothing.
    decided.clear();
    // Wanda is still listed, so a second question is asked. She is removed before its answer, and
    // the kDeny given then must not reach the decision. {1, 1} is a participant, so no third
    // question follows.
    view.AskAdmission({1, 9});
    view.RemovePendingParticipant({1, 9});
    ASSERT_EQ(asked.size(), 2u);
    asked[1].second(rdgui::QtSessionListView::kDeny);
    view.AskAdmission({1, 1});
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(decided.empty());
}

TEST_F(QtSessionListViewTest, TheHeaderShowsTheMeetingsIdPasswordAndALockButtonThatAsksForTheOtherState)
{
    rdgui::QtSessionListView view(9);
    view.show();
    EXPECT_FALSE(view.LockButton()->isVisible());
    EXPECT_FALSE(view.MeetingIdLabel()->isVisible());
    view.SetMeetingIdShown(true, QStringLiteral("m12-345-678"));
    view.SetMeetingPasswordShown(false, QStringLiteral("secret"));
    view.SetMeetingLockButtonShown(true);
    EXPECT_TRUE(view.MeetingIdLabel()->isVisible());
    EXPECT_TRUE(view.MeetingIdLabel()->text().endsWith(QStringLiteral("m12-345-678")));
    EXPECT_FALSE(view.MeetingPasswordLabel()->isVisible());
    ASSERT_TRUE(view.LockButton()->isVisible());

    std::vector<bool> requested;
    // A click asks for the opposite of the state last set: true while the meeting is unlocked,
    // then false after SetMeetingLocked(true).
    QObject::connect(&view, &rdgui::QtSessionListView::lockRequested, [&](bool lock) { requested.push_back(lock); });
    const QString openTip = view.LockButton()->toolTip();
    const QString openIcon = view.LockButton()->icon().name();
    view.LockButton()->click();
    QApplication::processEvents();
    view.SetMeetingLocked(true);
    EXPECT_NE(view.LockButton()->toolTip(), openTip);
    EXPECT_FALSE(view.LockButton()->icon().isNull());
    // QIcon has no equality operator, so the two icons are told apart by their names.
    EXPECT_NE(view.LockButton()->icon().name(), openIcon);
    view.LockButton()->click();
    QApplication::processEvents();
    EXPECT_EQ(requested, (std::vector<bool>{true, false}));
}

TEST_F(QtSessionListViewTest, ARowObjectAnnouncesOnlyRealChangesAndAWaitingPersonIsAlwaysVisibleWithThePlaceholder)
{
    auto entry = Named(1, L"Anna");
    rdgui::QtSessionListEntry row(entry);
    int names = 0;
    int visibility = 0;
    QObject::connect(&row, &rdgui::QtSessionListEntry::participantNameChanged, [&] { ++names; });
    QObject::connect(&row, &rdgui::QtSessionListEntry::visibleChanged, [&] { ++visibility; });
    // Nothing has changed since the row object was made from this entry, so no signal may come.
    row.updateEntry();
    EXPECT_EQ(names, 0);
    entry->name = L"Anne";
    row.updateEntry();
    // Another entry object with the same name: the comparison goes by value and not by pointer, so
    // the count stays at the one real rename.
    row.setEntry(Named(1, L"Anne"));
    EXPECT_EQ(names, 1);
    EXPECT_EQ(row.property("participantName").toString(), QStringLiteral("Anne"));
    auto hidden = Named(1, L"Anne");
    hidden->visible = false;
    row.setEntry(hidden);
    EXPECT_EQ(visibility, 1);
    EXPECT_FALSE(row.property("visible").toBool());

    // Without an account, or without a picture address, a waiting person keeps the placeholder.
    for (const rdclientbase::PendingParticipant& person :
         {rdclientbase::PendingParticipant{L"Wanda", 1, 0, "https://p/1"}, rdclientbase::PendingParticipant{L"Wanda", 1, 700, ""}}) {
        rdgui::QtSessionListEntry waiting({1, 9}, person);
        int picture = 0;
        QObject::connect(&waiting, &rdgui::QtSessionListEntry::profileImageChanged, [&] { ++picture; });
        // Neither person has both parts a picture needs, so loading leaves the image alone and
        // emits nothing. updateEntry has to cope with a row that holds no entry, as a waiting
        // person's is null.
        waiting.loadProfileImage();
        waiting.updateEntry();
        EXPECT_TRUE(waiting.isPending());
        EXPECT_TRUE(waiting.isVisible());
        EXPECT_TRUE(waiting.participantName().isEmpty());
        EXPECT_EQ(waiting.entry(), nullptr);
        EXPECT_EQ(picture, 0);
        EXPECT_EQ(waiting.profileImage(), rdgui::BorderedAccountPicturePlaceholder(16));
    }
}

} // namespace
} // namespace qtsessionlistviewtest
