// A participant identifier as log lines show it: "session:client".
#pragma once

#include "core/ParticipantIdentifier.h"

#include <string>

namespace rddatatransceiver {

inline std::wstring ParticipantText(const rdhelper::ParticipantIdentifier& participant)
{
    return std::to_wstring(participant.GetLow()) + L":" + std::to_wstring(participant.GetHigh());
}

} // namespace rddatatransceiver
