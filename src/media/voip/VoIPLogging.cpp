/*
 * Gives voice log lines their switches and participant names, reading the log level, user settings
 * and session manager afresh on each call, so a changed setting takes effect with the next call.
 * Where settings, session or participant manager are missing, the functions fall back to false or
 * to the bare identifier instead of failing.
 */
#include "media/voip/VoIPLogging.h"

#include "core/Logging.h"
#include "gui/client/PartnerText.h"
#include "gui/host/MultipleSessionManager.h"
#include "session/CParticipantManager.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

namespace rdmultimedia {

namespace {

// The flags of the display-name look-up the voice lines use.
constexpr uint32_t kDisplayNameFlags = 60;
constexpr std::size_t kDisplayNameLength = 60;

} // namespace

bool IsVoIPVerboseLogging() { return rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose; }

uint32_t GetVoIPStatisticsLogInterval() { return GetVoIPStatisticsPeriod(); }

bool IsJitterLoggingEnabled()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return false;
    const int32_t mode = settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_AudioJitterLoggingMode);
    // Values other than 0 and 4 count as on, negative ones too: 3 and 5 give true, 4 gives false.
    return mode != 0 && mode != 4;
}

bool IsJitterBufferBehaviourLoggingEnabled()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdshared::UserSettingsKeys::MultiMedia_AudioJBBehaviourLogging);
}

std::wstring ParticipantIdentifierLogText(const rdhelper::ParticipantIdentifier& participant)
{
    // The low half comes first: low 7 and high 12 give 7:12.
    return (boost::wformat(L"%1%:%2%") % participant.GetLow() % participant.GetHigh()).str();
}

std::wstring VoIPParticipantLogName(uint32_t sessionId, const rdhelper::ParticipantIdentifier& participant)
{
    const std::wstring id = ParticipantIdentifierLogText(participant);
    const auto manager = rdgui::MultipleSessionManager::FindInstance();
    if (!manager || !manager->FindServerClientBase(sessionId))
        return id;
    const auto participants = manager->GetParticipantManager(sessionId);
    if (!participants)
        return id;
    const std::wstring name =
        rdgui::PartnerText(participants->GetParticipantDisplayName(participant, kDisplayNameFlags), kDisplayNameLength);
    // The name is quoted because it may contain spaces: Ann with identifier 7:12 gives "Ann" 7:12.
    return (boost::wformat(L"\"%s\" %s") % name % id).str();
}

} // namespace rdmultimedia
