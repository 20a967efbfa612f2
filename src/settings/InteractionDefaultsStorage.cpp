#include "settings/InteractionDefaultsStorage.h"

#include "settings/UserSettingsKeys.h"

namespace rdshared {

void InteractionDefaultsStorage::SaveType(const std::function<void(const std::wstring&, int32_t)>& save) const
{
    save(UserSettingsKeys::InteractionDefaults_Meeting_ID_InteractionDefaultsType, type);
}

void InteractionDefaultsStorage::SaveValues(
    const std::function<void(const std::wstring&, const rdhelper::PropertyValue&)>& save) const
{
    namespace key = UserSettingsKeys;
    save(key::InteractionDefaults_Meeting_ID_Custom_ChatAccess, ChatAccess);
    save(key::InteractionDefaults_Meeting_ID_Custom_VideoAccess, VideoAccess);
    save(key::InteractionDefaults_Meeting_ID_Custom_AudioAccess, AudioAccess);
    save(key::InteractionDefaults_Meeting_ID_Custom_WhiteboardAccess, WhiteboardAccess);
    save(key::InteractionDefaults_Meeting_ID_Custom_MarkerAccess, MarkerAccess);
    save(key::InteractionDefaults_Meeting_ID_Custom_SeeAllParticipantsAccess, SeeAllParticipantsAccess);
    save(key::InteractionDefaults_Meeting_ID_Custom_ShareFilesAccess, ShareFilesAccess);
}

} // namespace rdshared
