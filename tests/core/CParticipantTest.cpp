/*
 * Checks how a participant record is written to and read from a command, and how its roles,
 * entries, meeting word, copies and assignments behave. Full() builds a record with each optional
 * part present, and Of() flattens a record into the comparable struct Fields, so most tests build
 * or change a record and compare it with an expected value as a whole. The writing test pins the
 * exact parameter numbers and bytes, while the reading tests pin what a missing, malformed or
 * mistyped command does to a record that already has values. The last test runs two threads
 * against the same pair of records.
 */
#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "support/CommandRecord.h"

#include <gtest/gtest.h>

#include <thread>

using namespace rdhelper;
using rdtest::CommandRecord;
using rdtest::Describe;

namespace {

// The values are distinct so that a swapped or dropped field shows up: roles 1 | 4 = 5, account 77
// (hex 4d), level 1, meeting word 25 (hex 19). The byte test depends on these exact numbers.
CParticipant Full()
{
    return CParticipant({5, 3}, CParticipant::RolePresenter | CParticipant::RoleOrganizer, L"Ana", 77u, true, 1,
                        {10, 0x1122334455667788ull, 30}, 25, "https://pics.example/a");
}

// Every field, for comparing records as values.
struct Fields {
    ParticipantIdentifier id;
    uint32_t roles;
    std::wstring name;
    std::optional<uint32_t> accountId;
    bool elevated;
    uint32_t level;
    // Index 0 is left out because GetEntry() answers 0 there whatever the list holds, so a
    // difference in the first entry goes unnoticed by this comparison.
    std::vector<uint64_t> entries; // indices 1 and 2 as GetEntry gives them
    std::string url;
    bool operator==(const Fields&) const = default;
};

// Copies through the getters one at a time, so the result is a consistent picture only while no
// other thread changes the record.
Fields Of(const CParticipant& p)
{
    return {p.GetId(), p.GetRoles(), p.GetName(), p.GetAccountId(), p.GetElevated(), p.GetLevel(),
            {p.GetEntry(1), p.GetEntry(2)}, p.GetPictureBaseUrl()};
}

} // namespace

TEST(CParticipant, WritesEveryFieldToAParticipantCommand)
{
    BCommand command(CParticipant::CommandType);
    ASSERT_TRUE(Full().AddToCommand(command));
    // Numbers are expected with the low byte first: roles 5 become 05 00 00 00, and the second
    // entry runs from 88 up to 11. The name takes two bytes per character plus a two-byte zero at
    // the end, and the entries follow one another at eight bytes each with no count in front.
    EXPECT_EQ(Describe(command), (CommandRecord{4,
                                                {{1, "05 00 00 00 03 00 00 00"},
                                                 {100, "05 00 00 00"},
                                                 {101, "41 00 6e 00 61 00 00 00"},
                                                 {107, "4d 00 00 00"},
                                                 {102, "01"},
                                                 {104, "01 00 00 00"},
                                                 {105, "0a 00 00 00 00 00 00 00 88 77 66 55 44 33 22 11 "
                                                       "1e 00 00 00 00 00 00 00"},
                                                 {106, "19 00 00 00"},
                                                 {108, rdtest::ToHex(std::string("https://pics.example/a"))}}}));
}

TEST(CParticipant, LeavesOutWhatIsAbsent)
{
    BCommand command(CParticipant::CommandType);
    ASSERT_TRUE(CParticipant(ParticipantIdentifier(1, 2)).AddToCommand(command));
    for (uint8_t id : {CParticipant::ParamAccountId, CParticipant::ParamEntries, CParticipant::ParamPictureBaseUrl})
        EXPECT_FALSE(command.HasParam(id)) << int(id);

    // A command of another type is refused before anything is written, so a caller that gets false
    // still holds an unchanged command.
    BCommand other(5);
    EXPECT_FALSE(Full().AddToCommand(other));
    EXPECT_EQ(Describe(other), (CommandRecord{5, {}}));
}

TEST(CParticipant, RoundTripsThroughACommand)
{
    BCommand command(CParticipant::CommandType);
    Full().AddToCommand(command);
    const CParticipant read(command);
    EXPECT_EQ(Of(read), Of(Full()));
    EXPECT_TRUE(read.MatchesMeetingVersion(25));
}

TEST(CParticipant, ReadingSetsSpectatorAndKeepsWhatIsMissing)
{
    CParticipant p = Full();
    // An empty command of the right type still changes two things: the roles become spectator and
    // the entries are emptied. Name, account, level and the rest keep the values from Full().
    p.ReadFromCommand(BCommand(CParticipant::CommandType));
    Fields expected = Of(Full());
    expected.roles = CParticipant::RoleSpectator;
    expected.entries = {0, 0}; // the list is replaced even when absent
    EXPECT_EQ(Of(p), expected);

    CParticipant other = Full();
    BCommand wrongType(5);
    wrongType.SetParamU32(CParticipant::ParamRoles, 4);
    wrongType.SetParamString(CParticipant::ParamName, L"Bo");
    other.ReadFromCommand(wrongType);
    // With the wrong type the roles 4 and the name "Bo" in the command are not taken, and the
    // entries survive too. The spectator role is set all the same, so it does not depend on the
    // type check.
    expected = Of(Full());
    expected.roles = CParticipant::RoleSpectator;
    EXPECT_EQ(Of(other), expected);
}

TEST(CParticipant, ReadingClampsTheLevelAndRejectsMalformedValues)
{
    BCommand command(CParticipant::CommandType);
    // A level above 2 is cut to 2 rather than ignored, so 7 reads as 2.
    command.SetParamU32(CParticipant::ParamLevel, 7);
    command.SetParam(CParticipant::ParamId, "1234567", 7);        // not 8 bytes: zero identifier
    command.SetParam(CParticipant::ParamRoles, "\x01\x00", 2);    // not 4 bytes: ignored
    command.SetParam(CParticipant::ParamEntries, "123456789", 9); // one entry, the rest ignored
    CParticipant p = Full();
    p.ReadFromCommand(command);
    EXPECT_EQ(p.GetLevel(), 2u);
    EXPECT_EQ(p.GetId(), ParticipantIdentifier());
    EXPECT_FALSE(p.HasValidId());
    // The malformed roles value leaves the spectator role in place; the 5 from Full() does not
    // come back.
    EXPECT_EQ(p.GetRoles(), uint32_t(CParticipant::RoleSpectator));
    EXPECT_EQ(p.GetEntry(0), 0u);
    // An absent meeting word reads as 0.
    EXPECT_TRUE(p.MatchesMeetingVersion(0));
    // The 25 from Full() has been overwritten, so unlike the name or the account this field is not
    // kept when its parameter is missing.
    EXPECT_FALSE(p.MatchesMeetingVersion(25));
}

TEST(CParticipant, EntriesCountFromOne)
{
    const CParticipant p({1, 1}, 0, L"", std::nullopt, false, 0, {10, 20, 30}, 0, "");
    // Indices address the list directly, but 0 is treated as no entry: the stored 10 cannot be
    // reached, 1 gives 20 and 2 gives 30. Negative indices and those past the end give 0 instead
    // of failing.
    const std::pair<int32_t, uint64_t> cases[] = {{-1, 0}, {0, 0}, {1, 20}, {2, 30}, {3, 0}};
    for (const auto& [index, value] : cases)
        EXPECT_EQ(p.GetEntry(index), value) << index;
}

TEST(CParticipant, Roles)
{
    CParticipant p(ParticipantIdentifier(1, 1));
    EXPECT_FALSE(p.HasAnyRole(7));
    p.SetPresenter(true);
    p.SetOrganizer(true);
    EXPECT_EQ(p.GetRoles(), 5u);
    EXPECT_TRUE(p.IsPresenter() && p.IsOrganizer());
    // Clearing one role must leave the other bits alone: 5 without the presenter bit 1 is 4.
    p.SetPresenter(false);
    EXPECT_EQ(p.GetRoles(), 4u);
    EXPECT_TRUE(p.HasAnyRole(CParticipant::RoleOrganizer | CParticipant::RoleSpectator));
    EXPECT_FALSE(p.HasAnyRole(CParticipant::RoleSpectator));

    // The lowest known bit decides the index: 3 holds presenter and spectator and gives 1, 6 holds
    // spectator and organizer and gives 2. A value with none of the three known bits, such as 8,
    // gives 0 like no role at all.
    const std::pair<uint32_t, int32_t> indices[] = {{0, 0}, {1, 1}, {3, 1}, {2, 2}, {6, 2}, {4, 3}, {8, 0}};
    for (const auto& [roles, index] : indices)
        EXPECT_EQ(CParticipant::RoleIndex(roles), index) << roles;
}

TEST(CParticipant, RoleNames)
{
    // Names are listed in bit order 1, 2, 4 whatever the combination, and the flag puts the prefix
    // on each name, including the one for unknown roles.
    EXPECT_EQ(ParticipantRoleName(5, true), L"Role_Presenter, Role_Organizer");
    EXPECT_EQ(ParticipantRoleName(7, false), L"Presenter, Spectator, Organizer");
    EXPECT_EQ(ParticipantRoleName(2, false), L"Spectator");
    EXPECT_EQ(ParticipantRoleName(0, false), L"Unknown");
    EXPECT_EQ(ParticipantRoleName(8, true), L"Role_Unknown");
}

TEST(CParticipant, MeetingVersionMatch)
{
    auto with = [](uint32_t stored) {
        return CParticipant({1, 1}, 0, L"", std::nullopt, false, 0, {}, stored, "");
    };
    // Equal numbers match, but equality is not required: a stored 4 accepts 1 and a stored 2
    // accepts 9, while a stored 8 does not accept 1.
    EXPECT_TRUE(with(3).MatchesMeetingVersion(3));
    EXPECT_TRUE(with(4).MatchesMeetingVersion(1));
    EXPECT_TRUE(with(2).MatchesMeetingVersion(9));
    EXPECT_FALSE(with(8).MatchesMeetingVersion(1));
}

TEST(CParticipant, CopiesAreIndependent)
{
    const CParticipant original = Full();
    CParticipant copy(original);
    copy.SetName(L"Bo");
    EXPECT_EQ(original.GetName(), L"Ana");

    CParticipant assigned(ParticipantIdentifier(9, 9));
    assigned = original;
    EXPECT_EQ(Of(assigned), Of(original));
    const CParticipant& same = assigned;
    // Both names mean the same object, so this is a self-assignment; it must leave the fields as
    // they were.
    assigned = same;
    EXPECT_EQ(Of(assigned), Of(original));
}

// Two records assigned to each other from two threads at once must not deadlock.
TEST(CParticipant, CrossAssignmentFromTwoThreads)
{
    CParticipant a = Full();
    CParticipant b(ParticipantIdentifier(2, 2));
    std::thread first([&] {
        for (int i = 0; i < 2000; ++i)
            a = b;
    });
    std::thread second([&] {
        for (int i = 0; i < 2000; ++i)
            b = a;
    });
    first.join();
    second.join();
    // The ids agree only if each assignment reads its source and writes its target as one step.
    // Were the steps separate, both threads could read first and then write, which swaps the
    // records and leaves {2, 2} on one side and {5, 3} on the other.
    EXPECT_EQ(Of(a).id, Of(b).id);
}
