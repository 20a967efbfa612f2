// The interaction defaults of a meeting: a type and one access value each for chat, video, audio,
// whiteboard, seeing all participants, marker and file sharing. Built from a preset of its type;
// only the custom type takes single values. Polymorphic so that the settings side can derive.
#pragma once

#include <cstdint>

namespace rdclientbase {

class CInteractionDefaults {
public:
    static constexpr int32_t TypeDefault = 0;
    static constexpr int32_t TypeCustom = 2;

    explicit CInteractionDefaults(int32_t interactionType);
    virtual ~CInteractionDefaults() = default;
    CInteractionDefaults(const CInteractionDefaults&) = default;
    CInteractionDefaults& operator=(const CInteractionDefaults&) = default;

    // Each changes its value only in a record of the custom type.
    void setChatAccess(int32_t value);
    void setVideoAccess(int32_t value);
    void setAudioAccess(int32_t value);
    void setWhiteboardAccess(int32_t value);
    void setSeeAllParticipantsAccess(int32_t value);
    void setMarkerAccess(int32_t value);
    void setShareFilesAccess(int32_t value);

    int32_t type = 0;
    int32_t ChatAccess = 1;
    int32_t VideoAccess = 1;
    int32_t AudioAccess = 1;
    int32_t WhiteboardAccess = 1;
    int32_t SeeAllParticipantsAccess = 1;
    int32_t MarkerAccess = 1;
    int32_t ShareFilesAccess = 1;

private:
    void SetIfCustom(int32_t& field, int32_t value);
};

} // namespace rdclientbase
