#include "settings/InteractionDefaultsStorage.h"

namespace rdshared {

void InteractionDefaultsStorage::SaveType(const std::function<void(const std::wstring&, int32_t)>& save) const
{
    save(kTypeKey, type);
}

void InteractionDefaultsStorage::SaveValues(
    const std::function<void(const std::wstring&, const rdhelper::PropertyValue&)>& save) const
{
    save(kChatKey, ChatAccess);
    save(kVideoKey, VideoAccess);
    save(kAudioKey, AudioAccess);
    save(kWhiteboardKey, WhiteboardAccess);
    save(kMarkerKey, MarkerAccess);
    save(kSeeAllParticipantsKey, SeeAllParticipantsAccess);
    save(kShareFilesKey, ShareFilesAccess);
}

} // namespace rdshared
