/*
 * Works out the answers afresh from the participant manager's flags and the file's state; nothing
 * is stored, so a result holds only until one of them changes.
 */
#include "data/FileVisibility.h"

#include "data/FSFileInfo.h"
#include "session/CParticipantManager.h"

namespace rddatatransceiver::FileSharing {

bool HasGeneralFileRight(const rdshared::CParticipantManager* participants)
{
    if (!participants)
        return false;
    return participants->IsMeetingSwitchSet(kManagerFlagAllFiles) ||
           participants->GetParticipantFlag(participants->GetMyParticipantIdentifier(), kParticipantFlagFiles);
}

bool IsFileVisible(const rdshared::CParticipantManager* participants, const rdhelper::ParticipantIdentifier& owner,
                   int32_t state)
{
    // Tested before the null check, so a downloaded file stays visible even without a participant
    // manager.
    if (state == int32_t(FSFileState::Downloaded))
        return true;
    if (!participants)
        return false;
    return HasGeneralFileRight(participants) || owner == participants->GetMyParticipantIdentifier() ||
           participants->GetParticipantFlag(owner, kParticipantFlagFiles);
}

} // namespace rddatatransceiver::FileSharing
