// The session list's Qt content: one row per entry in the order they came, then one line per
// person waiting to be admitted. The widget's mediator drives it on the main thread.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "session/PendingParticipantsList.h"

#include <QWidget>

#include <map>
#include <memory>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace rdgui {

class ISessionListParticipantEntry;
class QtSessionListRow;

class QtSessionListView : public QWidget {
    Q_OBJECT
public:
    explicit QtSessionListView(uint32_t connectionMode, QWidget* parent = nullptr);

    // A row of the same identifier is replaced.
    void AddEntry(const std::shared_ptr<ISessionListParticipantEntry>& entry);
    void RemoveEntry(const rdhelper::ParticipantIdentifier& id);
    void ReloadEntries();
    void AddPendingParticipant(const rdhelper::ParticipantIdentifier& id, const rdclientbase::PendingParticipant& person);
    void RemovePendingParticipant(const rdhelper::ParticipantIdentifier& id);
    void SetMeetingLocked(bool locked) { m_locked = locked; }
    bool IsMeetingLocked() const { return m_locked; }

    // The invite button of the header, hidden until the own entry may invite.
    void SetInviteButtonShown(bool shown);
    QToolButton* InviteButton() const { return m_invite; }

    QtSessionListRow* Row(const rdhelper::ParticipantIdentifier& id) const;
    std::size_t RowCount() const { return m_rows.size(); }
    QLabel* PendingLine(const rdhelper::ParticipantIdentifier& id) const;

signals:
    void inviteRequested();

private:
    const uint32_t m_connectionMode;
    QToolButton* m_invite;
    QVBoxLayout* m_rowsLayout;
    QVBoxLayout* m_pendingLayout;
    std::map<rdhelper::ParticipantIdentifier, QtSessionListRow*> m_rows;
    std::map<rdhelper::ParticipantIdentifier, QLabel*> m_pending;
    bool m_locked = false;
};

} // namespace rdgui
