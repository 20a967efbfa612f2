#include "network/ParticipantNameRegistry.h"

#include "core/BCommand.h"
#include "core/CParticipant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdnetwork::ParticipantNameRegistry;

namespace participantnameregistrytest {
namespace {

const ParticipantIdentifier kAdded{7, 1001};

BCommand ParticipantCommand(const ParticipantIdentifier& id, const std::wstring& name)
{
    BCommand command(4, BCommand::ClassMeeting);
    uint8_t bytes[ParticipantIdentifier::BufferSize];
    id.WriteTo(bytes);
    command.SetParam(ParticipantNameRegistry::kParamIdentifier, bytes, sizeof bytes);
    command.SetParamString(ParticipantNameRegistry::kParamName, name);
    return command;
}

CParticipant Named(const ParticipantIdentifier& id, const std::wstring& name)
{
    CParticipant participant(id);
    participant.SetName(name);
    return participant;
}

} // namespace

TEST(ParticipantNameRegistryTest, ADuplicateNameGetsTheNextFreeNumber)
{
    const std::wstring fifty(50, L'x');
    struct Case {
        std::wstring taken, wanted, result;
    };
    const Case cases[] = {
        {L"Anna", L"Anna", L"Anna (1)"},
        {L"Anna (1)", L"Anna (1)", L"Anna (2)"},
        {L"Anna Maria", L"Anna Maria", L"Anna Maria (1)"},
        {L"Anna  (7)", L"Anna  (7)", L"Anna (8)"},
        {L"Anna (2147483646)", L"Anna (2147483646)", L"Anna (2147483647)"},
        {L"Anna (2147483647)", L"Anna (2147483647)", L"Anna (2147483647) (1)"},
        {L"Anna (-3)", L"Anna (-3)", L"Anna (-3) (1)"},
        {L"(3)", L"(3)", L"(3) (1)"},
        {fifty, fifty, std::wstring(46, L'x') + L" (1)"},
        {L"anna", L"Anna", L"Anna"},
        {L"Anna", L"Anna (1)", L"Anna (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wanted.begin(), c.wanted.end()));
        ParticipantNameRegistry registry;
        BCommand command = ParticipantCommand(kAdded, c.wanted);
        EXPECT_EQ(registry.MakeUniqueName(command, {Named({7, 1}, c.taken)}), c.result);
        EXPECT_EQ(command.GetParamString(ParticipantNameRegistry::kParamName).value, c.result);
    }
}

TEST(ParticipantNameRegistryTest, CountsOnPastEveryNameTakenInTheListOrReserved)
{
    ParticipantNameRegistry registry;
    BCommand first = ParticipantCommand(kAdded, L"Anna");
    EXPECT_EQ(registry.MakeUniqueName(first, {Named({7, 1}, L"Anna"), Named({7, 2}, L"Anna (1)")}), L"Anna (2)");
    // A second addition while the first is still going on.
    BCommand second = ParticipantCommand({7, 1002}, L"Anna");
    EXPECT_EQ(registry.MakeUniqueName(second, {Named({7, 1}, L"Anna"), Named({7, 2}, L"Anna (1)")}), L"Anna (3)");
    registry.Forget(kAdded);
    registry.Forget({7, 1002});
    EXPECT_EQ(registry.ReservedCount(), 0u);
    BCommand third = ParticipantCommand({7, 1003}, L"Anna (2)");
    EXPECT_EQ(registry.MakeUniqueName(third, {}), L"Anna (2)") << "forgotten names are free";
}

TEST(ParticipantNameRegistryTest, TheParticipantsOwnEntriesDoNotMakeItsNameADuplicate)
{
    ParticipantNameRegistry registry;
    BCommand command = ParticipantCommand(kAdded, L"Anna");
    EXPECT_EQ(registry.MakeUniqueName(command, {Named(kAdded, L"Anna")}), L"Anna");
    BCommand again = ParticipantCommand(kAdded, L"Anna");
    EXPECT_EQ(registry.MakeUniqueName(again, {}), L"Anna") << "its own reservation neither";
    EXPECT_EQ(registry.ReservedCount(), 1u);

    BCommand empty = ParticipantCommand({7, 1002}, L"");
    EXPECT_EQ(registry.MakeUniqueName(empty, {Named({7, 1}, L"")}), L"");
    EXPECT_EQ(registry.ReservedCount(), 1u) << "an empty name reserves nothing";
}

TEST(ParticipantNameRegistryTest, ANameCutToFiftyCharactersIsTheNameTheCommandCarries)
{
    const std::wstring sixty(60, L'y');
    const std::wstring fifty(50, L'y');
    ParticipantNameRegistry registry;
    BCommand first = ParticipantCommand(kAdded, sixty);
    EXPECT_EQ(registry.MakeUniqueName(first, {}), fifty);
    EXPECT_EQ(first.GetParamString(ParticipantNameRegistry::kParamName).value, fifty);
    registry.Forget(kAdded);
    // The list holds what the first command carried; the same long name again is a duplicate.
    BCommand second = ParticipantCommand({7, 1002}, sixty);
    EXPECT_EQ(registry.MakeUniqueName(second, {Named(kAdded, fifty)}), std::wstring(46, L'y') + L" (1)");
}

} // namespace participantnameregistrytest
