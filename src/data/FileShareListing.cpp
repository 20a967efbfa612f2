#include "data/FileShareListing.h"

#include "gui/shell/LocalizedStrings.h"
#include "session/CEventProperties.h"
#include "session/EventType.h"
#include "session/CParticipantManager.h"
#include "session/HelperFuncs.h"

#include <filesystem>
#include <system_error>

namespace rddatatransceiver::FileSharing {

namespace {

constexpr std::size_t kLoggedLength = 512;
constexpr uint32_t kDisplayNameFlags = 60;

} // namespace

std::wstring LoggedText(const std::wstring& text) { return rdclientbase::HelperFuncs::LogField(text, kLoggedLength); }

std::wstring QuotedFileName(const std::string& target)
{
    std::wstring quoted = L"\"";
    for (const wchar_t c : std::filesystem::path(target).filename().wstring()) {
        if (c == L'"' || c == L'&')
            quoted += L'&';
        quoted += c;
    }
    return LoggedText(quoted + L"\"");
}

bool TargetExists(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

rdhelper::ParticipantIdentifier ParticipantOf(const rdshared::CEventProperties& properties)
{
    const auto value = uint64_t(properties.GetInt64(rdshared::EventParam::ParticipantID));
    return rdhelper::ParticipantIdentifier(uint32_t(value), int32_t(value >> 32));
}

std::wstring ParticipantName(const rdshared::CParticipantManager* participants,
                             const rdhelper::ParticipantIdentifier& participant)
{
    if (participants)
        return participants->GetParticipantDisplayName(participant, kDisplayNameFlags);
    return ::GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
}

uint32_t OptionsByState(const FSFileInfo& file, bool visible)
{
    if (!visible)
        return 0;
    switch (FSFileState(file.GetState())) {
    case FSFileState::Available:
        return FileInfoOptions::CanDownload;
    case FSFileState::Downloading:
        return FileInfoOptions::CanCancel;
    case FSFileState::Downloaded:
        return TargetExists(file.GetLocalPath()) ? FileInfoOptions::CanOpen | FileInfoOptions::CanShowInFolder
                                                 : FileInfoOptions::CanDownload;
    default:
        return 0;
    }
}

} // namespace rddatatransceiver::FileSharing
