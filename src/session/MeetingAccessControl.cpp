#include "session/MeetingAccessControl.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/ParticipantIdentifier.h"
#include "session/MeetingAccessControlWriter.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace key = rdshared::UserSettingsKeys;

namespace meetingaccesscontrol {
namespace {

using Values = std::array<uint8_t, MeetingAccessControl::ValueCount>;

constexpr Values kFullAccess = {0, 0, 0, 0, 0, 0, 0, 0};
constexpr Values kHostAndJoin = {0, 0, 1, 1, 1, 1, 1, 0};
constexpr Values kDenyAll = {1, 1, 1, 1, 1, 1, 1, 1};

bool IndexInRange(const wchar_t* context, uint32_t index)
{
    if (index < MeetingAccessControl::ValueCount)
        return true;
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"%1%: index %2% out of range") % context % index);
    return false;
}

} // namespace
} // namespace meetingaccesscontrol


MeetingAccessControl::MeetingAccessControl(uint8_t accessType) : type(accessType)
{
    switch (accessType) {
    case MeetingFullAccess:
        values = meetingaccesscontrol::kFullAccess;
        break;
    case MeetingHostAndJoin:
        values = meetingaccesscontrol::kHostAndJoin;
        break;
    default:
        values = meetingaccesscontrol::kDenyAll;
        break;
    }
}

MeetingAccessControl::MeetingAccessControl(uint8_t paramId, const rdhelper::BCommand& command)
    : type(MeetingDenyAll), values(meetingaccesscontrol::kDenyAll)
{
    ReadFromBCommand(paramId, command);
}

MeetingAccessControl::MeetingAccessControl(uint8_t paramId, const std::shared_ptr<rdhelper::BCommand>& command)
    : type(MeetingDenyAll), values(meetingaccesscontrol::kDenyAll)
{
    if (command)
        ReadFromBCommand(paramId, *command);
    else
        ReadFromBCommand(paramId, rdhelper::BCommand());
}

void MeetingAccessControl::ReadFromBCommand(uint8_t paramId, const rdhelper::BCommand& command)
{
    type = MeetingDenyAll;
    values = meetingaccesscontrol::kDenyAll;
    const rdhelper::ByteArrayTuple bytes = command.GetParam(paramId);
    if (bytes.length != 0) {
        try {
            rdhelper::BCommand inner;
            inner.Deserialize(bytes);
            for (uint32_t index = 0; index < ValueCount; ++index) {
                const auto value = inner.GetParamU8(static_cast<uint8_t>(FirstValueParam + index));
                if (value.length != 0)
                    values[index] = value.value;
            }
        } catch (const rdhelper::CException& e) {
            rdhelper::LogException(L"MeetingAccessControl.ReadFromBCommand", e);
        }
    }
    type = MeetingCustom;
    UpdateTypeFromValues();
}

void MeetingAccessControl::WriteToBCommand(uint8_t paramId, rdhelper::BCommand& command) const
{
    rdhelper::BCommand inner(InnerCommandType, rdhelper::ParticipantIdentifier(0xFFFFFFFFu, -1));
    for (uint32_t index = 0; index < ValueCount; ++index)
        inner.SetParamU8(static_cast<uint8_t>(FirstValueParam + index), values[index]);
    command.SetParamBuffer(paramId, inner.Serialize());
}

uint8_t MeetingAccessControl::GetValue(uint32_t index) const
{
    if (!meetingaccesscontrol::IndexInRange(L"MeetingAccessControl::GetValue", index))
        return 1;
    return values[index];
}

void MeetingAccessControl::SetValue(uint32_t index, uint8_t value)
{
    if (meetingaccesscontrol::IndexInRange(L"MeetingAccessControl::SetValue", index))
        values[index] = value;
}

void MeetingAccessControl::UpdateTypeFromValues()
{
    if (type != MeetingCustom)
        return;
    if (values == meetingaccesscontrol::kFullAccess)
        type = MeetingFullAccess;
    else if (values == meetingaccesscontrol::kHostAndJoin)
        type = MeetingHostAndJoin;
}

void MeetingAccessControl::SaveType(const std::function<void(const std::wstring&, int32_t)>& save) const
{
    WriteMeetingAccessControlType(*this, save);
}

void MeetingAccessControl::SaveValues(
    const std::function<void(const std::wstring&, const rdhelper::PropertyValue&)>& save) const
{
    WriteMeetingAccessControlValues(*this, save);
}
