// The small pieces every voice log line shares: the version prefix, the participant's name, how
// often statistics are written at the current log level, and the switches of the jitter traces.
// Free functions without state.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "media/stats/VoIPStatisticsPeriod.h"
#include "media/voip/VoIPVersion.h"

#include <cstdint>
#include <string>

namespace rdmultimedia {

// The log level is 70 or lower.
bool IsVoIPVerboseLogging();
// "MultiMedia\AudioJitterLoggingMode" is neither 0 nor 4.
bool IsJitterLoggingEnabled();
// "MultiMedia\AudioJBBehaviourLogging".
bool IsJitterBufferBehaviourLoggingEnabled();
// The identifier's text form, "session:client".
std::wstring ParticipantIdentifierLogText(const rdhelper::ParticipantIdentifier& participant);
// "\"name\" session:client" with the partner's display name (cleaned and cut) when the session is
// known, else the identifier alone.
std::wstring VoIPParticipantLogName(uint32_t sessionId, const rdhelper::ParticipantIdentifier& participant);

} // namespace rdmultimedia
