// The interaction defaults of a meeting: a type and one access value each for chat, video, audio,
// whiteboard, seeing all participants, marker and file sharing. Built from a preset of its type;
// only the custom type takes single values. Travels as parameters 191-198 of a meeting option
// command (subtype 239) nested in another command. Polymorphic so that the settings side can
// derive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {

class CInteractionDefaults {
public:
    static constexpr int32_t TypeDefault = 0;
    static constexpr int32_t TypeCustom = 2;

    // The type and the seven values, in field order.
    static constexpr uint8_t ParamType = 191;
    // The nested meeting option command: type 11 of class 6, 101 = 3, subtype 239 in 100.
    static constexpr uint8_t OptionCommandType = 11;
    static constexpr uint8_t OptionSubtype = 239;

    explicit CInteractionDefaults(int32_t interactionType);
    // ReadFromBCommand.
    explicit CInteractionDefaults(const rdhelper::BCommand& command);
    // ReadFromParameter; without the parameter (or without a command) type 0 with all values 1.
    CInteractionDefaults(uint8_t paramId, const rdhelper::BCommand& command);
    CInteractionDefaults(uint8_t paramId, const std::shared_ptr<rdhelper::BCommand>& command);
    virtual ~CInteractionDefaults() = default;
    CInteractionDefaults(const CInteractionDefaults&) = default;
    CInteractionDefaults& operator=(const CInteractionDefaults&) = default;

    // Type 0 with all values 1, then each of 191-198 that the command holds as four bytes.
    void ReadFromBCommand(const rdhelper::BCommand& command);
    // Reads the command nested under `paramId`; leaves the record alone when it is absent. A
    // malformed nested command throws rdhelper::CException.
    void ReadFromParameter(uint8_t paramId, const rdhelper::BCommand& command);
    // The type and the seven values as 191-198.
    void WriteToBCommand(rdhelper::BCommand& command) const;
    // Stores the nested meeting option command carrying the record under `paramId` of `outer`.
    void WriteAsOptionCommand(uint8_t paramId, rdhelper::BCommand& outer) const;

    // Each changes its value only in a record of the custom type.
    void setChatAccess(int32_t value);
    void setVideoAccess(int32_t value);
    void setAudioAccess(int32_t value);
    void setWhiteboardAccess(int32_t value);
    void setSeeAllParticipantsAccess(int32_t value);
    void setMarkerAccess(int32_t value);
    void setShareFilesAccess(int32_t value);

    // The type, then the values in the alphabetical order of their names.
    std::wstring ToString() const;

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
