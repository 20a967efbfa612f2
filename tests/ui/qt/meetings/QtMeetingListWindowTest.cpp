#include "ui/qt/meetings/QtMeetingListWindow.h"

#include "core/BCommand.h"
#include "gui/buddy/AccountSession.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/meetings/CMeetingScheduler.h"
#include "ui/meetings/CScheduledMeeting.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"

#include "support/LogCapture.h"
#include "ui/meetings/ListLinksOverScheduler.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

namespace qtmeetinglistwindowtest {
namespace {

using rdgui::CMeetingScheduler;
using rdgui::CScheduledMeeting;
using rdgui::QtMeetingEditDialog;
using rdgui::QtMeetingListWindow;
using rdhelper::BCommand;
namespace p = rdgui::MeetingParams;

// What a person does with each dialog or box the window runs, in turn.
using Step = std::function<int(QDialog& dialog)>;

class QtMeetingListWindowTest : public ::testing::Test {
protected:
    QtMeetingListWindowTest()
    {
        rdtest::QtTestApplication::Ensure();
        CMeetingScheduler::Links links;
        links.send = [this](BCommand& request) {
            sent.push_back(request);
            return true;
        };
        links.schedule = [](std::chrono::milliseconds, std::function<void()>) {};
        // The announcement the program's event hub turns into the named notification.
        links.raiseChanged = [] {
            rdgui::NamedNotificationCenter::defaultCenter().postNotification(
                QString::fromLatin1(rdgui::kRDEventBuddyListMeetingSchedulerChangeNotification), {});
        };
        scheduler = CMeetingScheduler::Create(links);
        session->accountId = 4711;
        scheduler->SetAccountData(session);
        auto controls = rdtest::ListLinksOver(scheduler, started);
        controls.create = [] { return std::make_shared<CScheduledMeeting>(); };
        QtMeetingListWindow::SetModalRunnerForTesting([this](QDialog& dialog) {
            shownTitles.push_back(dialog.windowTitle());
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                boxTexts.push_back(box->text());
            if (steps.empty())
                return int(QDialog::Rejected);
            Step step = steps.front();
            steps.erase(steps.begin());
            return step(dialog);
        });
        window = std::make_unique<QtMeetingListWindow>(controls);
    }
    ~QtMeetingListWindowTest() override { QtMeetingListWindow::SetModalRunnerForTesting({}); }

    // The server's success answer to the last request, the meeting stored as `number`.
    void Answer(uint32_t number)
    {
        const BCommand& request = sent.back();
        BCommand answer(request.GetType(), BCommand::ClassAccount);
        answer.SetParamU32(p::Number, number);
        for (const uint8_t text : {p::Guid, p::Topic, p::Start, p::End})
            answer.SetParamString(text, request.GetParamString(text).value);
        answer.SetParamU32(p::Flags, request.GetParamU32(p::Flags).value);
        if (request.GetType() == CMeetingScheduler::kTypeAdd)
            scheduler->ProcessAddMeeting(answer);
        else
            scheduler->ProcessAlterMeeting(answer);
    }
    static Step Fill(const QString& topic, const QString& start, const QString& end, const QString& password)
    {
        return [=](QDialog& dialog) {
            auto& edit = dynamic_cast<QtMeetingEditDialog&>(dialog);
            edit.TopicField()->setText(topic);
            const QString format = QString::fromLatin1(QtMeetingEditDialog::kTimeFormat);
            edit.StartField()->setDateTime(QDateTime::fromString(start, format));
            edit.EndField()->setDateTime(QDateTime::fromString(end, format));
            edit.PasswordField()->setText(password);
            return int(QDialog::Accepted);
        };
    }
    static Step Answering(int result)
    {
        return [result](QDialog&) { return result; };
    }
    QString Cell(int row, int column) const
    {
        const QTreeWidgetItem* item = window->List()->topLevelItem(row);
        return item ? item->text(column) : QStringLiteral("<no row>");
    }
    static QString Text(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

    rdtest::LogCapture log;
    std::shared_ptr<rdguibackend::Detail::AccountSessionData> session =
        std::make_shared<rdguibackend::Detail::AccountSessionData>();
    std::vector<BCommand> sent;
    std::vector<std::wstring> started;
    std::vector<Step> steps;
    std::vector<QString> shownTitles;
    std::vector<QString> boxTexts;
    std::shared_ptr<CMeetingScheduler> scheduler;
    std::unique_ptr<QtMeetingListWindow> window;
};

TEST_F(QtMeetingListWindowTest, AMeetingScheduledInTheDialogIsListedWithItsLocalTimesAndPassword)
{
    EXPECT_EQ(window->List()->topLevelItemCount(), 0);
    EXPECT_TRUE(window->ScheduleButton()->isEnabled());
    for (QPushButton* button : {window->EditButton(), window->StartButton(), window->InviteButton(), window->DeleteButton()})
        EXPECT_FALSE(button->isEnabled()) << "nothing selected";
    for (QPushButton* button : {window->ScheduleButton(), window->EditButton(), window->StartButton(),
                                window->InviteButton(), window->DeleteButton()})
        EXPECT_TRUE(button->toolTip().endsWith(QLatin1Char('.'))) << button->toolTip().toStdString();

    // The dialog opens with the defaults; an end before the start is told and the dialog comes back.
    steps = {[](QDialog& dialog) {
                 EXPECT_EQ(dynamic_cast<QtMeetingEditDialog&>(dialog).TopicField()->text(),
                           Text(L"IDS_MEETING_DEFAULT_TOPIC"));
                 return Fill("Review", "2030-06-02 10:00", "2030-06-02 09:00", "")(dialog);
             },
             Answering(QMessageBox::Ok), Fill("Review", "2030-06-02 10:00", "2030-06-02 11:30", "open sesame")};
    window->ScheduleNew();
    ASSERT_EQ(boxTexts, std::vector<QString>{Text(L"IDS_MEETINGLIST_END_BEFORE_START")});
    ASSERT_EQ(sent.size(), 1u);
    // The server gets UTC: the local time typed, converted.
    const QDateTime typed = QDateTime::fromString("2030-06-02 10:00", QString::fromLatin1(QtMeetingEditDialog::kTimeFormat));
    EXPECT_EQ(QString::fromStdWString(sent[0].GetParamString(p::Start).value),
              typed.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss")));
    EXPECT_EQ(sent[0].GetParamString(p::Password).value, L"open sesame");

    Answer(310000000);
    ASSERT_EQ(window->List()->topLevelItemCount(), 1);
    EXPECT_EQ(Cell(0, QtMeetingListWindow::ColumnId), "m310-000-000");
    EXPECT_EQ(Cell(0, QtMeetingListWindow::ColumnTopic), "Review");
    EXPECT_EQ(Cell(0, QtMeetingListWindow::ColumnStart), "2030-06-02 10:00");
    EXPECT_EQ(Cell(0, QtMeetingListWindow::ColumnEnd), "2030-06-02 11:30");
    EXPECT_EQ(window->SelectedMeeting(), L"m310-000-000");
    EXPECT_TRUE(window->DeleteButton()->isEnabled());

    // Ctrl+C copies what the row shows.
    EXPECT_EQ(window->SelectedLine(), "m310-000-000\tReview\t2030-06-02 10:00\t2030-06-02 11:30\t");
}

TEST_F(QtMeetingListWindowTest, TheSelectedMeetingIsChangedStartedAndDeletedOnlyWhenConfirmed)
{
    steps = {Fill("Review", "2030-06-02 10:00", "2030-06-02 11:00", "pw")};
    window->ScheduleNew();
    Answer(310000007);

    steps = {[](QDialog& dialog) {
        EXPECT_EQ(dynamic_cast<QtMeetingEditDialog&>(dialog).TopicField()->text(), "Review");
        return Fill("Review again", "2030-06-03 10:00", "2030-06-03 11:00", "pw")(dialog);
    }};
    window->EditSelected();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].GetType(), CMeetingScheduler::kTypeAlter);
    EXPECT_EQ(sent[1].GetParamU32(p::Number).value, 310000007u);
    Answer(310000007);
    EXPECT_EQ(Cell(0, QtMeetingListWindow::ColumnTopic), "Review again");

    window->StartButton()->click();
    EXPECT_EQ(started, std::vector<std::wstring>{L"m310-000-007"});

    // The question's default is No; No sends nothing.
    steps = {[](QDialog& dialog) {
        EXPECT_EQ(dynamic_cast<QMessageBox&>(dialog).defaultButton(),
                  dynamic_cast<QMessageBox&>(dialog).button(QMessageBox::No));
        return int(QMessageBox::No);
    }};
    window->DeleteButton()->click();
    EXPECT_EQ(sent.size(), 2u);
    ASSERT_EQ(boxTexts.size(), 1u);
    EXPECT_TRUE(boxTexts[0].contains("m310-000-007")) << boxTexts[0].toStdString();
    steps = {Answering(QMessageBox::Yes)};
    window->DeleteButton()->click();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].GetParamU32(p::Flags).value, CMeetingScheduler::kFlagDeleted);
    Answer(310000007);
    EXPECT_EQ(window->List()->topLevelItemCount(), 0);
    EXPECT_FALSE(window->StartButton()->isEnabled());
}

void PressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    QCoreApplication::processEvents();
}

// As a person types a date at the keyboard: all of the start selected, then the whole text.
TEST_F(QtMeetingListWindowTest, AStartTypedOverTheWholeFieldTakesAndTheEndKeepsTheLength)
{
    const QString format = QString::fromLatin1(QtMeetingEditDialog::kTimeFormat);
    QtMeetingEditDialog dialog("Schedule", {L"Plan", {}, {}, L""}, nullptr);
    dialog.StartField()->setDateTime(QDateTime::fromString("2030-01-31 10:00", format));
    dialog.EndField()->setDateTime(QDateTime::fromString("2030-01-31 11:30", format));
    dialog.show();
    dialog.activateWindow();
    dialog.StartField()->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), dialog.StartField());
    PressKey(Qt::Key_A, Qt::ControlModifier);
    for (const char c : std::string("2030-02-01 09:15")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(c)));
        QApplication::sendEvent(dialog.StartField(), &press);
    }
    EXPECT_EQ(dialog.StartField()->dateTime().toString(format), "2030-02-01 09:15");
    EXPECT_EQ(dialog.EndField()->dateTime().toString(format), "2030-02-01 10:45");
    // An end moved before the start is not pulled along, and the dialog's check refuses it.
    dialog.EndField()->setDateTime(QDateTime::fromString("2030-02-01 09:00", format));
    dialog.StartField()->setDateTime(QDateTime::fromString("2030-02-02 09:15", format));
    EXPECT_EQ(dialog.EndField()->dateTime().toString(format), "2030-02-01 09:00");
    EXPECT_EQ(rdgui::MeetingListController::Check(dialog.Entry()), L"IDS_MEETINGLIST_END_BEFORE_START");
}

TEST_F(QtMeetingListWindowTest, ServerTextIsShownWithoutHidingCharactersAndAnUnreadablePasswordSaysSo)
{
    BCommand answer(CMeetingScheduler::kTypeAdd, BCommand::ClassAccount);
    answer.SetParamU32(p::Number, 310000009);
    answer.SetParamString(p::Topic, L"Plan\u202Egnp.exe\n\u200Bnext");
    answer.SetParamString(p::Start, L"20300602T100000");
    answer.SetParamString(p::End, L"20300602T110000");
    // A block of part of an AES block is refused: the password is unavailable.
    const uint8_t block[20] = {1};
    answer.SetParam(p::Password, block, sizeof block);
    scheduler->ProcessAddMeeting(answer);
    ASSERT_EQ(window->List()->topLevelItemCount(), 1);
    EXPECT_EQ(Cell(0, QtMeetingListWindow::ColumnTopic), "Plangnp.exenext");
    EXPECT_EQ(Cell(0, QtMeetingListWindow::ColumnPassword), Text(L"IDS_MEETINGLIST_PASSWORD_UNAVAILABLE"));
    // No invitation is written without the password; the box says why.
    window->InviteButton()->click();
    EXPECT_EQ(boxTexts, std::vector<QString>{Text(L"IDS_MEETINGLIST_INVITE_NO_PASSWORD")});
}

} // namespace
} // namespace qtmeetinglistwindowtest
