/*
 * Holds what one row shows of a participant, either one in the session or one still pending; the
 * kind is fixed by the constructor. Updates compare the new values with the cached ones and signal
 * only real differences. Pictures start as a placeholder and arrive later through the loader's
 * delegate call.
 */
#include "ui/qt/widgets/QtSessionListEntry.h"

#include "ui/qt/account/AccountPictureImages.h"
#include "ui/qt/widgets/QtSessionListRow.h"
#include "ui/widgets/ISessionListParticipantEntry.h"

namespace rdgui {

// A null entry is allowed and leaves an empty identifier. m_id has to be declared before m_entry,
// because it reads `entry` before that is moved away.
QtSessionListEntry::QtSessionListEntry(std::shared_ptr<ISessionListParticipantEntry> entry, QObject* parent)
    : QObject(parent), m_pending(false), m_id(entry ? entry->GetParticipantIdentifier() : rdhelper::ParticipantIdentifier()),
      m_entry(std::move(entry)), m_picture(BorderedAccountPicturePlaceholder(kPictureSize))
{
    if (m_entry) {
        m_name = QtSessionListRow::ShownName(m_entry->GetDisplayName());
        m_visible = m_entry->IsVisible();
    }
}

QtSessionListEntry::QtSessionListEntry(const rdhelper::ParticipantIdentifier& id,
                                       const rdclientbase::PendingParticipant& person, QObject* parent)
    : QObject(parent), m_pending(true), m_id(id), m_person(person),
      m_pendingName(QtSessionListRow::ShownName(person.name)), m_picture(BorderedAccountPicturePlaceholder(kPictureSize))
{
}

QtSessionListEntry::~QtSessionListEntry()
{
    // The loader calls back through a bare pointer to this object, so it is detached before the
    // members go.
    if (m_loader)
        m_loader->setDelegate(nullptr);
}

void QtSessionListEntry::setEntry(std::shared_ptr<ISessionListParticipantEntry> entry)
{
    // Pending rows never take an entry, and null cannot clear an existing one.
    if (m_pending || !entry || entry == m_entry)
        return;
    m_entry = std::move(entry);
    emit entryChanged();
    updateEntry();
}

void QtSessionListEntry::updateEntry()
{
    if (m_pending || !m_entry)
        return;
    // Compares names as shown, so a change that ShownName evens out sends no signal.
    const QString name = QtSessionListRow::ShownName(m_entry->GetDisplayName());
    if (name != m_name) {
        m_name = name;
        emit participantNameChanged();
    }
    const bool visible = m_entry->IsVisible();
    if (visible != m_visible) {
        m_visible = visible;
        emit visibleChanged();
    }
}

void QtSessionListEntry::setPendingParticipant(const rdclientbase::PendingParticipant& person)
{
    if (!m_pending)
        return;
    // Has to be worked out before m_person is overwritten on the next line.
    const bool pictureChanged = person.accountId != m_person.accountId || person.pictureUrl != m_person.pictureUrl;
    m_person = person;
    const QString name = QtSessionListRow::ShownName(person.name);
    if (name != m_pendingName) {
        m_pendingName = name;
        emit pendingParticipantNameChanged();
    }
    if (pictureChanged)
        loadProfileImage();
}

uint32_t QtSessionListEntry::participantAccountId() const { return m_entry ? m_entry->GetAccountId() : 0; }

AccountPictureLoader& QtSessionListEntry::Loader()
{
    // Made on first use: most rows of a meeting never ask for a picture.
    if (!m_loader)
        m_loader = std::make_unique<AccountPictureLoader>(this);
    return *m_loader;
}

void QtSessionListEntry::loadProfileImage()
{
    // A pending person needs both an account and a picture address. Otherwise the code falls
    // through: having no entry, its account is 0 and it gets the placeholder.
    if (m_pending && m_person.accountId != 0 && !m_person.pictureUrl.empty()) {
        Loader().loadAccountPictureForAccountId(m_person.accountId, QString::fromStdString(m_person.pictureUrl),
                                                kPictureSize, true);
        return;
    }
    if (const uint32_t account = participantAccountId(); account != 0) {
        Loader().loadAccountPictureForAccountId(account, QString(), kPictureSize, true);
        return;
    }
    SetPicture(BorderedAccountPicturePlaceholder(kPictureSize));
}

void QtSessionListEntry::didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container)
{
    SetPicture(container.image());
}

void QtSessionListEntry::SetPicture(const QImage& image)
{
    // Images are compared by content, so loading the same picture again does not cause a repaint
    // signal.
    if (image == m_picture)
        return;
    m_picture = image;
    emit profileImageChanged();
}

} // namespace rdgui
