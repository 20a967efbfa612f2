#include "gui/remote/ParticipantAccountSync.h"

#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManagerBase.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <string>
#include <utility>

namespace rdgui {

ParticipantAccountSync::ParticipantAccountSync(std::weak_ptr<rdclientbase::CParticipantManagerBase> participantManager)
    : m_target(std::make_shared<const Target>(Target{std::move(participantManager)}))
{
    const auto hub = rdshared::CEventHub::GetInstance();
    const auto handler = [target = m_target](rdshared::eEventType type,
                                             const std::shared_ptr<rdshared::CEventProperties>& properties) {
        HandleEvent(*target, type, properties);
    };
    m_participantListConnection = hub->Connect(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, handler);
    if (const auto settings = rdshared::UserSettingsInstance.Get())
        m_settingsConnection = settings->ConnectChanged(rdshared::UserSettingsKeys::BuddyLoginState,
                                                        [target = m_target](const std::wstring&, bool) { Sync(*target); });
    m_pictureConnection = hub->Connect(rdshared::EVENT_ACCOUNT_PICTURE_CHANGED, handler);
    Sync();
}

ParticipantAccountSync::~ParticipantAccountSync()
{
    const auto hub = rdshared::CEventHub::GetInstance();
    hub->Disconnect(rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, m_participantListConnection);
    hub->Disconnect(rdshared::EVENT_ACCOUNT_PICTURE_CHANGED, m_pictureConnection);
    m_settingsConnection.disconnect();
}

void ParticipantAccountSync::Sync() { Sync(*m_target); }

void ParticipantAccountSync::HandleEvent(rdshared::eEventType type,
                                         const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    HandleEvent(*m_target, type, properties);
}

void ParticipantAccountSync::Sync(const Target& target)
{
    const auto manager = target.participantManager.lock();
    if (!manager || manager->GetSyncState() != kListSynchronised)
        return;
    const auto root = ListRootInstance.Get();
    if (!root)
        return;
    uint32_t account = 0;
    std::string picture;
    if (IsAccountLoggedIn()) {
        account = root->GetLoggedInAccountID();
        picture = root->GetAccountPictureURL();
    }
    manager->SetMyAccountId(account);
    manager->SetMyPictureURL(picture);
}

void ParticipantAccountSync::HandleEvent(const Target& target, rdshared::eEventType type,
                                         const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (type == rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED) {
        Sync(target);
        return;
    }
    if (type != rdshared::EVENT_ACCOUNT_PICTURE_CHANGED || !properties)
        return;
    // Only the signed-in account's own picture matters.
    const auto value = properties->GetValue(PropertyAccountId);
    if (!value || value->GetKind() != rdshared::IEventValue::UInt)
        return;
    const auto root = ListRootInstance.Get();
    if (root && IsAccountLoggedIn() && properties->GetUInt(PropertyAccountId) == root->GetLoggedInAccountID())
        Sync(target);
}

} // namespace rdgui
