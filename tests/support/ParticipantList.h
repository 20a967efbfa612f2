// A participant manager filled as a full synchronisation fills it: the own participant with its
// roles, then the others (numbered from 20 in the own participant's session); complete ends the
// synchronisation.
#pragma once

#include "session/CParticipantManager.h"
#include "support/MeetingCommands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace rdtest::meeting {

inline void FillParticipantList(rdshared::CParticipantManager& manager, const ParticipantIdentifier& own,
                                uint32_t ownRoles, const std::vector<uint32_t>& others, bool complete)
{
    manager.MarkFullSynchronisationStarted();
    ASSERT_EQ(manager.AddParticipant(*Participant(own, ownRoles, L"Own")), 2u);
    int32_t number = 20;
    for (const uint32_t roles : others)
        ASSERT_EQ(manager.AddParticipant(*Participant(ParticipantIdentifier(own.GetLow(), number++), roles, L"Other")),
                  2u);
    if (complete)
        manager.SynchronizationComplete();
}

} // namespace rdtest::meeting
