// The rights the admin grants by role when a participant enters the registry and when its role
// changes, read back from the admin's registry.
#include "network/DefaultRights.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "network/PersistentParticipantManager.h"
#include "network/RDSessionInformationManager.h"
#include "session/CInteractionDefaults.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingBus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace defaultrightstest {
namespace {

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdnetwork::CPersistentParticipantManager;

// The three roles are single bits of one mask, so a test writes several roles of one participant
// as a union such as P | O.
constexpr uint32_t P = CParticipant::RolePresenter;
constexpr uint32_t S = CParticipant::RoleSpectator;
constexpr uint32_t O = CParticipant::RoleOrganizer;
const ParticipantIdentifier kOwn(1, 1);
const ParticipantIdentifier kOther(2, 2);
const ParticipantIdentifier kEveryone(0xFFFFFFFFu, -1);

// An admin alone in a meeting; what it sends to the meeting is kept.
class DefaultRightsTest : public ::testing::Test {
protected:
    DefaultRightsTest()
    {
        session->IsMeeting = true;
        // The handler stores a copy of each command in order. Tests therefore note sent.size()
        // before a step and look only at what was appended after it.
        session->MeetingCommandSenderMember->FilterSignal.connect([this](BCommand& command) {
            sent.push_back(command);
            return true;
        });
        Manager().SetMyParticipantIdentifier(kOwn);
        const BCommand join = rdtest::MeetingBus::JoinCommand(kOwn, O, L"Admin");
        Manager().AddParticipant(join);
        // The router's echo: who joins after it is no introduction.
        Manager().AddParticipant(join);
    }
    CPersistentParticipantManager& Manager() { return *session->ParticipantManagerMember; }

    // The updates of the codes that grant rights broadcast since `from` (a joiner's
    // synchronisation carries the others' too).
    std::size_t Grants(std::size_t from) const
    {
        // A command counts when it has type 11, its parameter 2 is kEveryone and its parameter 100
        // holds one of the four codes. The codes differ, so one command adds at most 1: code 249
        // adds one, code 248 none.
        std::size_t count = 0;
        for (std::size_t i = from; i < sent.size(); ++i)
            if (sent[i].GetType() == 11 && ParticipantIdentifier::FromBuffer(sent[i].GetParam(2)) == kEveryone)
                for (const uint8_t code : {247, 249, 250, 254})
                    count += sent[i].GetParamU8(100).value == code;
        return count;
    }
    void Admit(uint32_t roles)
    {
        // ASSERT_EQ needs a function that returns void, and a failure leaves only this helper; the
        // calling test runs on.
        ASSERT_EQ(Manager().AddParticipant(rdtest::MeetingBus::JoinCommand(kOther, roles, L"Other")), 2u);
    }
    std::vector<uint32_t> Bits(const ParticipantIdentifier& id)
    {
        // The position in the result is the subject's number, which is what the column headings
        // above the expected lists count.
        std::vector<uint32_t> bits;
        for (uint32_t subject = 0; subject < 17; ++subject)
            bits.push_back(Manager().GetRights(id, subject));
        return bits;
    }
    std::vector<uint32_t> GeneralRights(const ParticipantIdentifier& id)
    {
        // A rule can exist with mode 0, which stands for a right that is not held, so both
        // conditions are tested. The mode is read only after the look-up returned true, because
        // rule is reused from one round to the next.
        std::vector<uint32_t> rights;
        rdclientbase::CParticipantManagerBase::AudienceRule rule;
        for (uint32_t right = 0; right < 6; ++right)
            if (Manager().GetAudienceRule(id, right, rule) && rule.mode != 0)
                rights.push_back(right);
        return rights;
    }
    std::vector<uint32_t> Flags(const ParticipantIdentifier& id)
    {
        std::vector<uint32_t> flags;
        for (uint32_t flag = 0; flag < 8; ++flag)
            if (Manager().GetParticipantFlag(id, flag))
                flags.push_back(flag);
        return flags;
    }
    // By stream type: the right types granted (value 6).
    std::map<uint32_t, std::vector<uint32_t>> StreamRights(const ParticipantIdentifier& id)
    {
        // A type gets an entry only when a right type matches, so types without grants are absent
        // from the map and must be absent from the expected one. The scan goes up to type 27, past
        // the 16 used in the tables, so a stray grant above 16 would make the comparison fail.
        std::map<uint32_t, std::vector<uint32_t>> rights;
        rdclientbase::CParticipantManagerBase::AudienceRule rule;
        for (uint32_t type = 0; type < 28; ++type)
            for (uint32_t rightType = 0; rightType < 5; ++rightType)
                if (Manager().GetStreamAudienceRule(id, type, rightType, rule) && rule.mode == 6)
                    rights[type].push_back(rightType);
        return rights;
    }

    // Declared before session because members are initialised in declaration order and session's
    // initialiser calls CreateSession on it.
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::vector<BCommand> sent;
};

std::map<uint32_t, std::vector<uint32_t>> Rows(std::vector<uint32_t> only4, std::vector<uint32_t> all)
{
    // Builds the map StreamRights is compared with: Rows({1}, {2}) gives type 1 the list {4} and
    // type 2 the list {1, 2, 3, 4}. A type named in both arguments would end with the full list,
    // as that loop runs second.
    std::map<uint32_t, std::vector<uint32_t>> rows;
    for (const uint32_t type : only4)
        rows[type] = {4};
    for (const uint32_t type : all)
        rows[type] = {1, 2, 3, 4};
    return rows;
}

TEST_F(DefaultRightsTest, EachRoleGetsItsRow)
{
    // Interaction defaults of the custom type: chat 2 and audio 0 give those subjects the bits 3.
    rdclientbase::CInteractionDefaults defaults(rdclientbase::CInteractionDefaults::TypeCustom);
    // The value 1 gives the bits 1, so subjects 4, 8, 10 and 11 are expected at 1 for the
    // Presenter, while 3 and 5 hold 3.
    defaults.setChatAccess(2);
    defaults.setAudioAccess(0);
    defaults.setVideoAccess(1);
    defaults.setWhiteboardAccess(1);
    defaults.setSeeAllParticipantsAccess(1);
    defaults.setMarkerAccess(1);
    defaults.setShareFilesAccess(1);
    // Must come before Admit, since the rights are granted on entry. The own participant entered
    // in the constructor under the earlier defaults, and its subjects 4, 8, 10 and 11 are still
    // expected at 3 below.
    Manager().SetInteractionDefaults(defaults);

    Admit(P);
    //                                           0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16
    EXPECT_EQ(Bits(kOther), (std::vector<uint32_t>{0, 3, 7, 3, 1, 3, 7, 7, 1, 7, 1, 1, 7, 0, 0, 0, 0}));
    EXPECT_EQ(GeneralRights(kOther), (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(Flags(kOther), (std::vector<uint32_t>{1, 2, 6}));
    EXPECT_EQ(StreamRights(kOther), Rows({1, 3, 4, 5, 6}, {2, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

    // The own participant entered as Organizer alone: every subject from its row.
    EXPECT_EQ(Bits(kOwn), (std::vector<uint32_t>{0, 3, 1, 3, 3, 3, 3, 3, 3, 1, 3, 3, 3, 1, 1, 1, 1}));
    // Subject 27 lies outside the range Bits reads, so it is asked for separately; a subject
    // without a grant reads as 0.
    EXPECT_EQ(Manager().GetRights(kOwn, 27), 0u);
    EXPECT_EQ(GeneralRights(kOwn), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Flags(kOwn), (std::vector<uint32_t>{1, 3, 4, 5, 6, 7}));
    EXPECT_EQ(StreamRights(kOwn), Rows({1, 11, 12, 13}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16}));
}

// Subjects 6 and 2 are both 1 here and both 7 for a Presenter, whereas the Organizer row has 3 for
// subject 6 beside 1 for subject 2.
TEST_F(DefaultRightsTest, ASpectatorsSubject6TakesTheValueOfSubject2)
{
    // The meeting's default interaction values (0 and 2) give subjects 3, 4, 5, 8, 10 and 11 the bits 3.
    Admit(S);
    //                                           0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16
    EXPECT_EQ(Bits(kOther), (std::vector<uint32_t>{0, 3, 1, 3, 3, 3, 1, 1, 3, 1, 3, 3, 3, 0, 0, 0, 0}));
    EXPECT_TRUE(GeneralRights(kOther).empty());
    EXPECT_EQ(Flags(kOther), (std::vector<uint32_t>{1, 6}));
    EXPECT_EQ(StreamRights(kOther), Rows({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}));
}

TEST_F(DefaultRightsTest, CombinedRolesGetTheDefaultsOfTheirBitsAndBitsAccumulate)
{
    // The result is the union of both rows: flags {1, 2, 6} and {1, 3, 4, 5, 6, 7} give 1 to 7,
    // and for subject 7 the bits are 7 | 3 = 7.
    Admit(P | O);
    EXPECT_EQ(Manager().GetRights(kOther, 13), 1u) << "from the Organizer row";
    EXPECT_EQ(Manager().GetRights(kOther, 7), 7u) << "the Presenter's 7 stays beside the Organizer's 3";
    EXPECT_EQ(Flags(kOther), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));

    // Presenter and Spectator: the Spectator defaults come only for the Spectator bit alone.
    const ParticipantIdentifier third(3, 3);
    const ParticipantIdentifier fourth(4, 4);
    std::size_t from = sent.size();
    Manager().AddParticipant(rdtest::MeetingBus::JoinCommand(third, P | S, L"Third"));
    // Read before the fourth participant joins, because Grants counts up to the end of sent and
    // would otherwise include that join as well.
    const std::size_t both = Grants(from);
    from = sent.size();
    Manager().AddParticipant(rdtest::MeetingBus::JoinCommand(fourth, P, L"Fourth"));
    EXPECT_EQ(both, Grants(from));
}

// One participant passes through S, P | O, O, P | O, P | S, S and S | O. Each step starts from the
// rights the step before left behind, so the steps cannot be reordered or removed singly.
TEST_F(DefaultRightsTest, OnlyGainingOrganizerGainingPresenterOrLosingPresenterChangeRights)
{
    Admit(S);
    // Spectator to Presenter and Organizer grants nothing.
    std::size_t mark = sent.size();
    ASSERT_TRUE(Manager().ChangeParticipantRole(kOther, P | O));
    EXPECT_EQ(Grants(mark), 0u);
    EXPECT_EQ(Manager().GetRights(kOther, 2), 1u);

    // Keeps Organizer, loses Presenter: only the bits 2 and 4 of subjects 2, 9, 13 and flag 2 go.
    Manager().SetParticipantFlag(kOther, 2, true);
    Manager().AddParticipantRights(kOther, 13, 7);
    Manager().SetStreamAudienceRule(kOther, 2, 1, 6, {});
    const auto streamRights = StreamRights(kOther);
    ASSERT_TRUE(Manager().ChangeParticipantRole(kOther, O));
    EXPECT_EQ(Manager().GetRights(kOther, 13), 1u);
    EXPECT_EQ(Manager().GetRights(kOther, 2), 1u);
    EXPECT_FALSE(Manager().GetParticipantFlag(kOther, 2));
    EXPECT_EQ(StreamRights(kOther), streamRights);

    // Gains Presenter alone: subjects 2 and 9, the presenter's stream rights, general rights 3
    // and 4, and general right 5 taken from everyone.
    Manager().SetAudienceRule(kOwn, 5, 6, {});
    ASSERT_TRUE(Manager().ChangeParticipantRole(kOther, P | O));
    EXPECT_EQ(Manager().GetRights(kOther, 2), 7u);
    EXPECT_EQ(Manager().GetRights(kOther, 9), 7u);
    EXPECT_TRUE(Manager().GetParticipantFlag(kOther, 2));
    rdclientbase::CParticipantManagerBase::AudienceRule rule;
    ASSERT_TRUE(Manager().GetAudienceRule(kOwn, 5, rule));
    // Taking a right sets its mode to 0 and keeps the rule, which is why the look-up itself must
    // still succeed.
    EXPECT_EQ(rule.mode, 0u);
    ASSERT_TRUE(Manager().GetAudienceRule(kOther, 3, rule));
    EXPECT_EQ(rule.mode, 6u);

    // A Presenter without Organizer that loses Presenter loses its stream and general rights too.
    ASSERT_TRUE(Manager().ChangeParticipantRole(kOther, P | S));
    ASSERT_TRUE(Manager().ChangeParticipantRole(kOther, S));
    ASSERT_TRUE(Manager().GetAudienceRule(kOther, 3, rule));
    EXPECT_EQ(rule.mode, 0u);
    // The Spectator row grants right type 4 on stream type 2 at entry. Losing Presenter clears it
    // too, and the remaining Spectator role does not bring it back.
    ASSERT_TRUE(Manager().GetStreamAudienceRule(kOther, 2, 4, rule));
    EXPECT_EQ(rule.mode, 0u);

    // Gains Organizer: every subject but 2 and 9 from the Organizer row.
    ASSERT_TRUE(Manager().ChangeParticipantRole(kOther, S | O));
    EXPECT_EQ(Manager().GetRights(kOther, 7), 3u);
    EXPECT_EQ(Flags(kOther), (std::vector<uint32_t>{1, 3, 4, 5, 6, 7}));
}

TEST_F(DefaultRightsTest, ASpectatorIsPromotedToOrganizerWhereTheSessionOptionsAskForIt)
{
    // The options have to be in place before Admit, because the promotion happens while the
    // participant is being added.
    Manager().SetSessionOptions(3);
    ASSERT_TRUE(Manager().CheckSessionOptions());
    const std::size_t from = sent.size();
    Admit(S);
    EXPECT_EQ(Manager().GetParticipant(kOther).GetRoles(), O);
    // Without this flag the test would pass when no role change was sent, as the checks inside the
    // loop would not run.
    bool announced = false;
    for (std::size_t i = from; i < sent.size(); ++i)
        if (sent[i].GetType() == CPersistentParticipantManager::kTypeRoleChanged) {
            EXPECT_EQ(sent[i].GetParamU32(100).value, O);
            EXPECT_EQ(ParticipantIdentifier::FromBuffer(sent[i].GetParam(101)), kOther);
            announced = true;
        }
    EXPECT_TRUE(announced);
    EXPECT_EQ(Manager().GetRights(kOther, 7), 3u) << "the Organizer's rights";
}

TEST_F(DefaultRightsTest, DefaultsForAnUnregisteredParticipantAreLoggedAndGrantNothing)
{
    rdtest::LogCapture log;
    const std::size_t from = sent.size();
    EXPECT_FALSE(Manager().AddRightsOfParticipantDefault(ParticipantIdentifier(9, 9), P));
    EXPECT_EQ(Grants(from), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AddRightsOfParticipantDefault called for invalid PID"), 1);
}

TEST(DefaultRightsTables, RoleIndexAndOutOfRangeLookUps)
{
    using namespace rdnetwork::DefaultRights;
    // A combination gets a single index: Presenter comes before Organizer (1, not 3) and so does
    // Spectator (2, not 3). No role at all gives 0, an index for which the stream look-up below
    // returns no bits.
    EXPECT_EQ(RoleIndex(0), 0);
    EXPECT_EQ(RoleIndex(P | O), 1);
    EXPECT_EQ(RoleIndex(S | O), 2);
    EXPECT_EQ(RoleIndex(O), 3);
    // Stream types end at 16 and general rights at 5, so 17 here and 6 below are the first values
    // past each range; they yield nothing.
    EXPECT_EQ(StreamAccessBits(3, 17), 0u);
    EXPECT_EQ(StreamAccessBits(0, 2), 0u);
    EXPECT_FALSE(GrantsStreamRight(1, 2, 0)) << "right type 0 is never granted";
    EXPECT_FALSE(GrantsGeneralRight(3, 6));
    EXPECT_EQ(InteractionAccessBits(0), 3u);
    EXPECT_EQ(InteractionAccessBits(2), 3u);
    EXPECT_EQ(InteractionAccessBits(1), 1u);
}

} // namespace
} // namespace defaultrightstest
