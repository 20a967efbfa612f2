#include "session/CInteractionDefaults.h"

namespace rdclientbase {

CInteractionDefaults::CInteractionDefaults(int32_t interactionType) : type(interactionType)
{
    if (interactionType == TypeDefault) {
        ChatAccess = 2;
        VideoAccess = 0;
        AudioAccess = 0;
        WhiteboardAccess = 0;
        SeeAllParticipantsAccess = 0;
        MarkerAccess = 0;
        ShareFilesAccess = 2;
    }
}

void CInteractionDefaults::SetIfCustom(int32_t& field, int32_t value)
{
    if (type == TypeCustom)
        field = value;
}

void CInteractionDefaults::setChatAccess(int32_t value) { SetIfCustom(ChatAccess, value); }
void CInteractionDefaults::setVideoAccess(int32_t value) { SetIfCustom(VideoAccess, value); }
void CInteractionDefaults::setAudioAccess(int32_t value) { SetIfCustom(AudioAccess, value); }
void CInteractionDefaults::setWhiteboardAccess(int32_t value) { SetIfCustom(WhiteboardAccess, value); }
void CInteractionDefaults::setSeeAllParticipantsAccess(int32_t value) { SetIfCustom(SeeAllParticipantsAccess, value); }
void CInteractionDefaults::setMarkerAccess(int32_t value) { SetIfCustom(MarkerAccess, value); }
void CInteractionDefaults::setShareFilesAccess(int32_t value) { SetIfCustom(ShareFilesAccess, value); }

} // namespace rdclientbase
