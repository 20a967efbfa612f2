#include "session/CInteractionDefaults.h"

#include "core/BCommand.h"

#include <boost/format.hpp>

namespace rdclientbase {
namespace cinteractiondefaults {
namespace {

// The fields in the order of their parameters, from 191 on.
constexpr int32_t CInteractionDefaults::*kFields[] = {
    &CInteractionDefaults::type,
    &CInteractionDefaults::ChatAccess,
    &CInteractionDefaults::VideoAccess,
    &CInteractionDefaults::AudioAccess,
    &CInteractionDefaults::WhiteboardAccess,
    &CInteractionDefaults::SeeAllParticipantsAccess,
    &CInteractionDefaults::MarkerAccess,
    &CInteractionDefaults::ShareFilesAccess,
};

} // namespace
} // namespace cinteractiondefaults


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

CInteractionDefaults::CInteractionDefaults(const rdhelper::BCommand& command)
{
    ReadFromBCommand(command);
}

CInteractionDefaults::CInteractionDefaults(uint8_t paramId, const rdhelper::BCommand& command)
{
    ReadFromParameter(paramId, command);
}

CInteractionDefaults::CInteractionDefaults(uint8_t paramId, const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (command)
        ReadFromParameter(paramId, *command);
}

void CInteractionDefaults::ReadFromBCommand(const rdhelper::BCommand& command)
{
    for (int32_t CInteractionDefaults::*field : cinteractiondefaults::kFields)
        this->*field = 1;
    type = TypeDefault;
    uint8_t id = ParamType;
    for (int32_t CInteractionDefaults::*field : cinteractiondefaults::kFields) {
        if (const auto value = command.GetParamInt32(id++); value.length != 0)
            this->*field = value.value;
    }
}

void CInteractionDefaults::ReadFromParameter(uint8_t paramId, const rdhelper::BCommand& command)
{
    if (!command.HasParam(paramId))
        return;
    rdhelper::BCommand inner;
    inner.Deserialize(command.GetParam(paramId));
    ReadFromBCommand(inner);
}

void CInteractionDefaults::WriteToBCommand(rdhelper::BCommand& command) const
{
    uint8_t id = ParamType;
    for (int32_t CInteractionDefaults::*field : cinteractiondefaults::kFields)
        command.SetParamInt32(id++, this->*field);
}

void CInteractionDefaults::WriteAsOptionCommand(uint8_t paramId, rdhelper::BCommand& outer) const
{
    rdhelper::BCommand inner(OptionCommandType, rdhelper::BCommand::ClassMeeting);
    inner.SetParamInt32(101, 3);
    inner.SetParamU8(100, OptionSubtype);
    WriteToBCommand(inner);
    outer.SetParamBuffer(paramId, inner.Serialize());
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

std::wstring CInteractionDefaults::ToString() const
{
    return (boost::wformat(L"CInteractionDefaults = (%1%) [ %2%,%3%,%4%,%5%,%6%,%7%,%8%]") % type % AudioAccess %
            ChatAccess % MarkerAccess % SeeAllParticipantsAccess % ShareFilesAccess % VideoAccess % WhiteboardAccess)
        .str();
}

} // namespace rdclientbase
