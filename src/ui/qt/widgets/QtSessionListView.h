// The session list's Qt content: a header with the meeting's ID and password, the lock and the
// invite buttons, and a list of rows over a sorting and filtering proxy: a row per participant the
// model announces and one per person waiting to be admitted, whose click asks whether to let them
// in. The list grows with its rows up to twelve and scrolls beyond. The widget's mediator drives it
// on the main thread.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "session/PendingParticipantsList.h"

#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QListView;
class QToolButton;

namespace rdgui {

class ISessionListParticipantEntry;
class QtSessionListEntry;
class QtSessionListModel;
class QtSessionListProxy;
class QtSessionListRow;

// A waiting person's row: picture, the sentence that they wait, and a click that asks about them.
class QtSessionListPendingRow : public QFrame {
    Q_OBJECT
public:
    QtSessionListPendingRow(QtSessionListEntry& entry, QWidget* parent);
    QLabel* TextLabel() const { return m_text; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Refresh(QtSessionListEntry& entry);
    QLabel* m_picture;
    QLabel* m_text;
};

class QtSessionListView : public QWidget {
    Q_OBJECT
public:
    // The height of a row and the most rows shown before the list scrolls.
    static constexpr int kRowHeight = 26;
    static constexpr int kMostRowsShown = 12;
    // The admission question's answers: the buttons of the box.
    enum Admission { kAdmit = 0, kDeny = 1, kCancel = 2 };
    // Shows the question about a waiting person and calls back with the button taken.
    using AdmissionQuestion = std::function<void(const QtSessionListEntry& person, std::function<void(int)> answered)>;
    // A decision on a waiting person of this list: true admits.
    using Decision = std::function<void(const rdhelper::ParticipantIdentifier& id, bool admit)>;

    explicit QtSessionListView(uint32_t connectionMode, QWidget* parent = nullptr);
    ~QtSessionListView() override;

    // A row of the same identifier takes the new row object.
    void AddEntry(const std::shared_ptr<ISessionListParticipantEntry>& entry);
    void RemoveEntry(const rdhelper::ParticipantIdentifier& id);
    void ReloadEntries();
    // Nothing when the identifier already has a row.
    void AddPendingParticipant(const rdhelper::ParticipantIdentifier& id, const rdclientbase::PendingParticipant& person);
    void RemovePendingParticipant(const rdhelper::ParticipantIdentifier& id);

    void SetMeetingLocked(bool locked);
    bool IsMeetingLocked() const { return m_locked; }
    void SetMeetingLockButtonShown(bool shown);
    void SetInviteButtonShown(bool shown);
    void SetMeetingIdShown(bool shown, const QString& id);
    void SetMeetingPasswordShown(bool shown, const QString& password);

    void SetAdmissionQuestion(AdmissionQuestion question) { m_question = std::move(question); }
    void SetDecision(Decision decision) { m_decision = std::move(decision); }
    // What a click on a waiting person's row does: asks, and decides on the answer while the person
    // still waits in this list.
    void AskAdmission(const rdhelper::ParticipantIdentifier& id);

    QToolButton* InviteButton() const { return m_invite; }
    QToolButton* LockButton() const { return m_lock; }
    QLabel* MeetingIdLabel() const { return m_meetingId; }
    QLabel* MeetingPasswordLabel() const { return m_meetingPassword; }
    QListView* List() const { return m_list; }
    QtSessionListModel& Model() const { return *m_model; }
    QtSessionListProxy& Proxy() const { return *m_proxy; }

    // The participant's row as shown; null when it has none or it is hidden.
    QtSessionListRow* Row(const rdhelper::ParticipantIdentifier& id) const;
    QtSessionListPendingRow* PendingRow(const rdhelper::ParticipantIdentifier& id) const;
    // Participants' rows, shown or not.
    std::size_t RowCount() const;
    int DisplayedRowCount() const;

signals:
    void inviteRequested();
    // The lock button: the state the person wants.
    void lockRequested(bool lock);

private:
    QWidget* RowWidget(const rdhelper::ParticipantIdentifier& id) const;
    // Every shown row gets its widget; the list takes its height.
    void Relayout();

    const uint32_t m_connectionMode;
    QLabel* m_meetingId;
    QLabel* m_meetingPassword;
    QToolButton* m_lock;
    QToolButton* m_invite;
    QListView* m_list;
    QtSessionListModel* m_model;
    QtSessionListProxy* m_proxy;
    bool m_locked = false;
    AdmissionQuestion m_question;
    Decision m_decision;
};

} // namespace rdgui
