#include "session/ParticipantLess.h"

#include "core/CParticipant.h"
#include "support/CaseBlindLocale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace participantlesstest {
namespace {

using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;

std::vector<std::wstring> Sorted(std::vector<ParticipantSortKey> keys)
{
    std::sort(keys.begin(), keys.end(),
              ParticipantLess(StringCompare(StringCompare::Less, rdtest::CaseBlindLocale())));
    std::vector<std::wstring> names;
    for (const auto& key : keys)
        names.push_back(key.name);
    return names;
}

} // namespace
} // namespace participantlesstest

using namespace participantlesstest;

TEST(ParticipantLess, PresentersFirstThenLargerRolesThenNamesByTheCollator)
{
    constexpr uint32_t presenter = CParticipant::RolePresenter, spectator = CParticipant::RoleSpectator,
                       organizer = CParticipant::RoleOrganizer;
    // The presenter with the smaller role bits still leads; the organizer (4) precedes the
    // spectator (2) and the participant without a role; equal roles go by name, case-blind.
    EXPECT_EQ(Sorted({{{}, spectator, L"bert"},
                      {{}, 0, L"Adam"},
                      {{}, organizer, L"Zoe"},
                      {{}, presenter | spectator, L"Yann"},
                      {{}, presenter, L"Xavier"},
                      {{}, spectator, L"Anna"}}),
              (std::vector<std::wstring>{L"Yann", L"Xavier", L"Zoe", L"Anna", L"bert", L"Adam"}));
}

TEST(ParticipantLess, ReadsRecordsAsTheirKeys)
{
    CParticipant anna(ParticipantIdentifier(1, 10));
    anna.SetName(L"Anna");
    anna.SetRoles(CParticipant::RoleSpectator);
    CParticipant bert(ParticipantIdentifier(1, 11));
    bert.SetName(L"Bert");
    bert.SetRoles(CParticipant::RoleSpectator);
    const ParticipantLess less(StringCompare(StringCompare::Less, std::locale::classic()));
    EXPECT_TRUE(less(anna, bert));
    EXPECT_FALSE(less(bert, anna));
    bert.SetPresenter(true);
    EXPECT_TRUE(less(bert, anna));
}
