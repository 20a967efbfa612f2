#include "session/ParticipantLess.h"

#include "core/CParticipant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace participantlesstest {
namespace {

using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;

// A collation that ignores case, as a real language's does for these letters.
class CaseBlindCollate : public std::collate<wchar_t> {
protected:
    int do_compare(const wchar_t* a, const wchar_t* aEnd, const wchar_t* b, const wchar_t* bEnd) const override
    {
        for (; a != aEnd && b != bEnd; ++a, ++b) {
            const wint_t x = std::towlower(wint_t(*a)), y = std::towlower(wint_t(*b));
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a != aEnd ? 1 : (b != bEnd ? -1 : 0);
    }
};

std::vector<std::wstring> Sorted(std::vector<ParticipantSortKey> keys)
{
    std::sort(keys.begin(), keys.end(),
              ParticipantLess(StringCompare(StringCompare::Less, std::locale(std::locale::classic(), new CaseBlindCollate))));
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
