// The session list's rows offscreen: their buttons shown and set as the entry allows, the mouse-over
// colours, the inline rename and the menu it commits, names cleaned for showing, and the list's rows
// and waiting people.
#include "core/ParticipantIdentifier.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/RDColor.h"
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

class FakeEntry : public rdgui::CSessionListPartnerEntry {
public:
    explicit FakeEntry(int32_t number = 1) : CSessionListPartnerEntry({}, {1, number}) {}
    std::wstring GetDisplayName() const override { return name; }
    std::wstring GetEditName() const override { return editName; }
    void SetEditName(const std::wstring& text) override { renamedTo.push_back(text); }
    bool CanRename() const override { return true; }
    uint32_t GetRemoteControlState() const override { return control; }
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
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.IsHighlighted());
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
    emit row.RenameField()->returnPressed();
    EXPECT_FALSE(row.IsEditing());
    EXPECT_EQ(entry->renamedTo, (std::vector<std::wstring>{L"Anna B."}));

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
        tags.push_back(action->data().toUInt());
        if (action->data().toUInt() == SessionListEntryMenu::kRename)
            rename = action;
        EXPECT_FALSE(action->text().isEmpty());
    }
    row.Menu()->hide();
    EXPECT_EQ(tags, (std::vector<uint32_t>{SessionListEntryMenu::kChat, SessionListEntryMenu::kRename,
                                           SessionListEntryMenu::kAllowAudio,
                                           SessionListEntryMenu::kAllowVideo, SessionListEntryMenu::kAllowChat,
                                           SessionListEntryMenu::kAllowFiles, SessionListEntryMenu::kClose}));
    ASSERT_NE(rename, nullptr);
    rename->trigger();
    EXPECT_TRUE(row.IsEditing());
}

TEST_F(QtSessionListViewTest, ANameIsShownAsPlainTextWithoutDirectionOrZeroWidthCharacters)
{
    auto entry = std::make_shared<FakeEntry>();
    entry->name = L"<b>Eve</b>\u202Egnp.exe\u200B\u0007";
    QtSessionListRow row(entry, 9);
    EXPECT_EQ(row.NameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.NameLabel()->text(), QStringLiteral("<b>Eve</b>gnp.exe"));
}

TEST_F(QtSessionListViewTest, TheListKeepsOneRowPerParticipantAndALinePerWaitingPerson)
{
    rdgui::QtSessionListView view(9);
    view.show();
    auto first = std::make_shared<FakeEntry>(1);
    view.AddEntry(first);
    view.AddEntry(std::make_shared<FakeEntry>(2));
    auto again = std::make_shared<FakeEntry>(1);
    view.AddEntry(again);
    EXPECT_EQ(view.RowCount(), 2u);
    EXPECT_EQ(view.Row({1, 1})->Entry(), again);
    again->visible = false;
    view.ReloadEntries();
    EXPECT_FALSE(view.Row({1, 1})->isVisible());
    view.RemoveEntry({1, 2});
    EXPECT_EQ(view.RowCount(), 1u);

    view.AddPendingParticipant({1, 9}, {L"<i>Zoe</i>", 1, 0, ""});
    ASSERT_NE(view.PendingLine({1, 9}), nullptr);
    EXPECT_EQ(view.PendingLine({1, 9})->textFormat(), Qt::PlainText);
    EXPECT_TRUE(view.PendingLine({1, 9})->text().contains(QStringLiteral("<i>Zoe</i>")));
    view.RemovePendingParticipant({1, 9});
    EXPECT_EQ(view.PendingLine({1, 9}), nullptr);
}

} // namespace
} // namespace qtsessionlistviewtest
