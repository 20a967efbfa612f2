#include "session/ParticipantLess.h"

#include "core/CParticipant.h"
#include "support/CaseBlindLocale.h"

#include <boost/locale/generator.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace participantlesstest {
namespace {

using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;

std::vector<std::wstring> Sorted(std::vector<ParticipantSortKey> keys,
                                 StringCompare nameLess = StringCompare(StringCompare::Less, rdtest::CaseBlindLocale()))
{
    std::sort(keys.begin(), keys.end(), ParticipantLess(std::move(nameLess)));
    std::vector<std::wstring> names;
    for (const auto& key : keys)
        names.push_back(key.name);
    return names;
}

} // namespace
} // namespace participantlesstest

using namespace participantlesstest;

TEST(ParticipantLess, PresentersFirstThenLargerFlagsWordsThenNamesByTheCollator)
{
    constexpr uint32_t presenter = CParticipant::RolePresenter, spectator = CParticipant::RoleSpectator,
                       organizer = CParticipant::RoleOrganizer;
    // The presenter leads whatever its other bits; the organizer (4) precedes the spectator (2)
    // and the participant without a role; equal words go by name, case-blind. The word compares
    // signed: one with the top bit set is the smallest of all.
    EXPECT_EQ(Sorted({{{}, spectator, L"bert"},
                      {{}, 0x80000000u | organizer, L"Top"},
                      {{}, 0, L"Adam"},
                      {{}, organizer, L"Zoe"},
                      {{}, presenter | spectator, L"Yann"},
                      {{}, spectator, L"Anna"}}),
              (std::vector<std::wstring>{L"Yann", L"Zoe", L"Anna", L"bert", L"Adam", L"Top"}));
}

TEST(ParticipantLess, PresentersAreEquivalentAmongThemselves)
{
    const StringCompare nameLess(StringCompare::Less, std::locale::classic());
    const ParticipantSortKey yann{{}, CParticipant::RolePresenter | CParticipant::RoleOrganizer, L"Yann"};
    const ParticipantSortKey anna{{}, CParticipant::RolePresenter, L"Anna"};
    EXPECT_FALSE(CompareParticipantsForDisplay(nameLess, yann, anna));
    EXPECT_FALSE(CompareParticipantsForDisplay(nameLess, anna, yann));
}

TEST(ParticipantLess, EqualWordsSortByTheNamedLocalesCollation)
{
    // ICU's collation of the locale, whatever locales the system has: case and accents weigh
    // less than the letters, where the code points would put "Zoe" first and "Émile" last.
    const std::locale english = boost::locale::generator()("en_US.UTF-8");
    EXPECT_EQ(Sorted({{{}, 0, L"Zoe"}, {{}, 0, L"\u00c9mile"}, {{}, 0, L"eric"}, {{}, 0, L"Adam"}, {{}, 0, L"bert"},
                      {{}, 0, L"Emile"}},
                     StringCompare(StringCompare::Less, english)),
              (std::vector<std::wstring>{L"Adam", L"bert", L"Emile", L"\u00c9mile", L"eric", L"Zoe"}));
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
