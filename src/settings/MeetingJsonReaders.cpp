#include "settings/MeetingJsonReaders.h"

#include "session/CInteractionDefaults.h"
#include "session/MeetingAccessControl.h"
#include "settings/PolicyJson.h"

#include <initializer_list>
#include <utility>

namespace rdshared {
namespace {

using rdhelper::PolicyInt;

constexpr const char* kAccessType = "AccessType";

bool Allowed(int32_t value, std::initializer_list<int32_t> allowed)
{
    for (int32_t a : allowed)
        if (value == a)
            return true;
    return false;
}

} // namespace

bool ReadMeetingInteractionDefaults(const std::wstring& json, rdclientbase::CInteractionDefaults& record)
{
    const auto root = rdhelper::ParsePolicyJson(L"ReadMeetingInteractionDefaults", json);
    return root && ReadMeetingInteractionDefaults(*root, record);
}

bool ReadMeetingInteractionDefaults(const Json::Value& root, rdclientbase::CInteractionDefaults& record)
{
    if (!root.isObject())
        return false;
    const bool named = rdhelper::HasPolicyMember(root, kAccessType);
    if (auto type = PolicyInt(root, kAccessType)) {
        const int32_t preset = (*type == 0 || *type == 2) ? *type : 1;
        record = rdclientbase::CInteractionDefaults(preset);
    }
    if (record.type != rdclientbase::CInteractionDefaults::TypeCustom)
        return named;

    using Setter = void (rdclientbase::CInteractionDefaults::*)(int32_t);
    const std::pair<const char*, Setter> twoValued[] = {
        {"Audio", &rdclientbase::CInteractionDefaults::setAudioAccess},
        {"Video", &rdclientbase::CInteractionDefaults::setVideoAccess},
        {"Pointing", &rdclientbase::CInteractionDefaults::setMarkerAccess},
        {"Drawing", &rdclientbase::CInteractionDefaults::setWhiteboardAccess},
        {"SeeOtherParticipants", &rdclientbase::CInteractionDefaults::setSeeAllParticipantsAccess},
    };
    const std::pair<const char*, Setter> threeValued[] = {
        {"Chat", &rdclientbase::CInteractionDefaults::setChatAccess},
        {"FileTransfer", &rdclientbase::CInteractionDefaults::setShareFilesAccess},
    };
    for (const auto& [name, set] : twoValued)
        if (auto value = PolicyInt(root, name); value && Allowed(*value, {0, 1}))
            (record.*set)(*value);
    for (const auto& [name, set] : threeValued)
        if (auto value = PolicyInt(root, name); value && Allowed(*value, {0, 1, 2}))
            (record.*set)(*value);
    return named;
}

bool ReadMeetingAccessControls(const std::wstring& json, MeetingAccessControl& record)
{
    const auto root = rdhelper::ParsePolicyJson(L"ReadMeetingAccessControls", json);
    return root && ReadMeetingAccessControls(*root, record);
}

bool ReadMeetingAccessControls(const Json::Value& root, MeetingAccessControl& record)
{
    if (!root.isObject())
        return false;
    const bool named = rdhelper::HasPolicyMember(root, kAccessType);
    if (auto type = PolicyInt(root, kAccessType)) {
        if (*type == MeetingAccessControl::MeetingCustom)
            record.type = MeetingAccessControl::MeetingCustom;
        else if (*type == MeetingAccessControl::MeetingFullAccess || *type == MeetingAccessControl::MeetingHostAndJoin)
            record = MeetingAccessControl(static_cast<uint8_t>(*type));
        else
            record = MeetingAccessControl(MeetingAccessControl::MeetingDenyAll);
    }
    if (record.type != MeetingAccessControl::MeetingCustom)
        return named;

    // In the alphabetical order of the names.
    const std::pair<const char*, uint32_t> members[] = {
        {"ControlRemoteComputers", 2}, {"ControlThisComputer", 3}, {"HostMeeting", 0},
        {"JoinMeeting", 1},            {"ReceiveFilesFromFilebox", 6}, {"RecordMeeting", 4},
        {"ShareFilesWithFilebox", 5},
    };
    for (const auto& [name, index] : members)
        if (auto value = PolicyInt(root, name); value && Allowed(*value, {0, 1}))
            record.SetValue(index, static_cast<uint8_t>(*value));
    return named;
}

} // namespace rdshared
