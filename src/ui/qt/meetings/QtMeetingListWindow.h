// The meeting list window: the signed-in account's scheduled meetings with their IDs, topics,
// times and passwords, and buttons that schedule a new meeting or change, start, invite to or
// delete the selected one (Ctrl+N schedules, Delete deletes, Return changes). It shows the
// scheduler's lists again whenever they change; Ctrl+C copies the selected meeting as a line of
// text. Times are shown and typed in local time. Main thread only.
#pragma once

#include "ui/meetings/MeetingListController.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>

class QDateTimeEdit;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace rdgui {

// A meeting's topic, start, end and password, for a new meeting or a listed one.
class QtMeetingEditDialog : public QDialog {
public:
    QtMeetingEditDialog(const QString& title, const MeetingListController::Entry& entry, QWidget* parent);

    MeetingListController::Entry Entry() const;
    QLineEdit* TopicField() const { return m_topic; }
    QDateTimeEdit* StartField() const { return m_start; }
    QDateTimeEdit* EndField() const { return m_end; }
    QLineEdit* PasswordField() const { return m_password; }

    // The typed form of the times.
    static constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm";

private:
    QLineEdit* m_topic = nullptr;
    QDateTimeEdit* m_start = nullptr;
    QDateTimeEdit* m_end = nullptr;
    QLineEdit* m_password = nullptr;
    qint64 m_length = 0;
    bool m_movingEnd = false;
};

class QtMeetingListWindow : public QWidget {
public:
    static constexpr const char* kTitle = "My Meetings";
    static constexpr int kWidth = 720, kHeight = 360;
    enum Column { ColumnId, ColumnTopic, ColumnStart, ColumnEnd, ColumnPassword, ColumnCount };

    explicit QtMeetingListWindow(MeetingListController::Links links, QWidget* parent = nullptr);
    ~QtMeetingListWindow() override;

    // Shows the rows the scheduler holds now; the selected meeting stays selected.
    void Refresh();
    // The meeting ID of the selected row; empty without one.
    std::wstring SelectedMeeting() const;
    // The selected meeting as one line: ID, topic, start, end and password, tab-separated.
    QString SelectedLine() const;

    // Each ends in the request sent or in a box that says why not. The edit dialog is modal.
    void ScheduleNew();
    void EditSelected();
    void StartSelected();
    // The invitation opens in the invite dialog.
    void InviteSelected();
    void DeleteSelected();

    QTreeWidget* List() const { return m_list; }
    QPushButton* ScheduleButton() const { return m_schedule; }
    QPushButton* EditButton() const { return m_edit; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* InviteButton() const { return m_invite; }
    QPushButton* DeleteButton() const { return m_delete; }

    // Tests: what runs a dialog or a box in place of its own modal loop (answers its result).
    using ModalRunner = std::function<int(QDialog& dialog)>;
    static void SetModalRunnerForTesting(ModalRunner runner);

    // Local time as the window shows it; "" for a meeting without that time.
    static QString TimeText(const boost::posix_time::ptime& utc);

private:
    void UpdateButtons();
    void Tell(const std::wstring& key);
    bool RunEditDialog(const QString& title, MeetingListController::Entry& entry);

    MeetingListController m_controller;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_schedule = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_invite = nullptr;
    QPushButton* m_delete = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    uint64_t m_observer = 0;
};

// The process's window, made on first use; ends with CloseMeetingListWindow.
void ShowMeetingListWindow();
void CloseMeetingListWindow();

} // namespace rdgui
