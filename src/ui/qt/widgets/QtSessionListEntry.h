// The object behind one row of the session-list panel: either a participant's row object of the
// model, whose values it shows as properties, or a person waiting to be admitted to a locked
// meeting. Each property announces its change, and only a real one, so that the views bound to it
// redraw what changed. Main thread only.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "session/PendingParticipantsList.h"
#include "ui/qt/account/AccountPictureLoader.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

namespace rdgui {

class ISessionListParticipantEntry;

class QtSessionListEntry : public QObject, public AccountPictureLoaderDelegate {
    Q_OBJECT
    Q_PROPERTY(QString participantName READ participantName NOTIFY participantNameChanged)
    Q_PROPERTY(QString participantToolTip READ participantToolTip NOTIFY participantNameChanged)
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)
    Q_PROPERTY(bool pending READ isPending CONSTANT)
    Q_PROPERTY(QString pendingParticipantName READ pendingParticipantName NOTIFY pendingParticipantNameChanged)
    Q_PROPERTY(quint32 pendingParticipantAccountId READ pendingParticipantAccountId CONSTANT)
    Q_PROPERTY(QString pendingParticipantPictureUrl READ pendingParticipantPictureUrl CONSTANT)
    Q_PROPERTY(QImage profileImage READ profileImage NOTIFY profileImageChanged)
public:
    // The pictures' edge length in the rows.
    static constexpr int kPictureSize = 16;

    explicit QtSessionListEntry(std::shared_ptr<ISessionListParticipantEntry> entry, QObject* parent = nullptr);
    QtSessionListEntry(const rdhelper::ParticipantIdentifier& id, const rdclientbase::PendingParticipant& person,
                       QObject* parent = nullptr);
    ~QtSessionListEntry() override;

    const std::shared_ptr<ISessionListParticipantEntry>& entry() const { return m_entry; }
    // A row object that arrives again for the same participant replaces the wrapped one.
    void setEntry(std::shared_ptr<ISessionListParticipantEntry> entry);
    // Reads the row object's values again and announces those that changed; a pending row has
    // none.
    void updateEntry();
    // A waiting person's name may change while they wait.
    void setPendingParticipant(const rdclientbase::PendingParticipant& person);

    rdhelper::ParticipantIdentifier participantIdentifier() const { return m_id; }
    bool isPending() const { return m_pending; }
    bool isVisible() const { return m_visible; }
    QString participantName() const { return m_name; }
    QString participantToolTip() const { return m_name; }
    QString pendingParticipantName() const { return m_pendingName; }
    quint32 pendingParticipantAccountId() const { return m_person.accountId; }
    QString pendingParticipantPictureUrl() const { return QString::fromStdString(m_person.pictureUrl); }
    uint32_t participantAccountId() const;

    const QImage& profileImage() const { return m_picture; }
    // A waiting person's picture by their account and address, a participant's by their account,
    // else the placeholder.
    void loadProfileImage();
    void didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container) override;

signals:
    void participantNameChanged();
    void visibleChanged();
    void pendingParticipantNameChanged();
    void profileImageChanged();
    // The wrapped row object was replaced.
    void entryChanged();

private:
    void SetPicture(const QImage& image);
    AccountPictureLoader& Loader();

    const bool m_pending;
    const rdhelper::ParticipantIdentifier m_id;
    std::shared_ptr<ISessionListParticipantEntry> m_entry;
    rdclientbase::PendingParticipant m_person;
    QString m_name;
    QString m_pendingName;
    bool m_visible = true;
    QImage m_picture;
    std::unique_ptr<AccountPictureLoader> m_loader;
};

} // namespace rdgui
