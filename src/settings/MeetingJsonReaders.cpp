#include "settings/MeetingJsonReaders.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/CInteractionDefaults.h"
#include "session/MeetingAccessControl.h"

#include <json/json.h>

#include <boost/format.hpp>

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace rdshared {
namespace {

constexpr const char* kAccessType = "AccessType";

// The document's top-level object; nothing when the text is no complete JSON document or its top
// level is no object. Partly parsed documents are refused: a policy is applied whole or not at all.
std::optional<Json::Value> ParseObject(const wchar_t* reader, const std::wstring& json)
{
    const std::string text = rdhelper::WStringToUtf8OrEmpty(json);
    if (text.empty())
        return std::nullopt;
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> parser(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = parser->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception& e) {
        // Nesting past the reader's depth limit is reported by an exception.
        errors = e.what();
    }
    if (!parsed) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"%1%: policy is no valid JSON, ignored: %2%") % reader %
                                              rdhelper::Utf8ToWString(errors));
        return std::nullopt;
    }
    if (!root.isObject())
        return std::nullopt;
    return root;
}

// A member counts only when it holds a JSON integer within 32 bits; reals such as 2.0 do not.
std::optional<int32_t> IntMember(const Json::Value& object, const char* name)
{
    const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
    if (!member || (member->type() != Json::intValue && member->type() != Json::uintValue) || !member->isInt())
        return std::nullopt;
    return member->asInt();
}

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
    const auto root = ParseObject(L"ReadMeetingInteractionDefaults", json);
    if (!root)
        return false;
    const bool named = root->isMember(kAccessType);
    if (auto type = IntMember(*root, kAccessType)) {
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
        if (auto value = IntMember(*root, name); value && Allowed(*value, {0, 1}))
            (record.*set)(*value);
    for (const auto& [name, set] : threeValued)
        if (auto value = IntMember(*root, name); value && Allowed(*value, {0, 1, 2}))
            (record.*set)(*value);
    return named;
}

bool ReadMeetingAccessControls(const std::wstring& json, MeetingAccessControl& record)
{
    const auto root = ParseObject(L"ReadMeetingAccessControls", json);
    if (!root)
        return false;
    const bool named = root->isMember(kAccessType);
    if (auto type = IntMember(*root, kAccessType)) {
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
        if (auto value = IntMember(*root, name); value && Allowed(*value, {0, 1}))
            record.SetValue(index, static_cast<uint8_t>(*value));
    return named;
}

} // namespace rdshared
