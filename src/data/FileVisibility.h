// Who sees which shared files, for both file-share controllers: every file with the general
// file right, otherwise the own files, those of participants with the file flag, and what was
// downloaded here.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>

namespace rdshared {
class CParticipantManager;
}

namespace rddatatransceiver::FileSharing {

// The participant manager's flag and the participant flag that let one see every file.
constexpr uint32_t kManagerFlagAllFiles = 2;
constexpr uint32_t kParticipantFlagFiles = 4;
// The stream-right category of the file box (what event 1006 names) and its two bits.
constexpr int32_t kFileBoxRightCategory = 11;
constexpr uint32_t kRightDownload = 0x1;
constexpr uint32_t kRightShare = 0x2;
// The meeting setting (event 1017) that changes who sees which files.
constexpr int32_t kSettingFileVisibility = 2;

bool HasGeneralFileRight(const rdshared::CParticipantManager* participants);
bool IsFileVisible(const rdshared::CParticipantManager* participants, const rdhelper::ParticipantIdentifier& owner,
                   int32_t state);

} // namespace rddatatransceiver::FileSharing
