// The receiver's sorting of buddy command types: every type the link registers reaches an
// operation of its own, is dropped silently or (137) is logged as unknown, as the contacts list
// sorts them; the message-layer time-out only logs its number.
#include "gui/buddy/CBuddyClientReceive.h"

#include "core/BCommand.h"
#include "gui/shell/IpcBuddyCommandHandler.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace cbuddyclientreceivetest {
namespace {

using rdgui::CBuddyClientReceive;
using Op = CBuddyClientReceive::Operation;

TEST(CBuddyClientReceiveTest, EachTypeGoesToItsOperation)
{
    const std::map<uint8_t, Op> expected = {
        {1, Op::AccountResponse},     {21, Op::AccountResponse},   {157, Op::AccountResponse},
        {6, Op::UpdateBuddylist},     {111, Op::UpdateBuddylist},  {8, Op::UpdateCompleteBuddylist},
        {7, Op::RemoveBuddy},         {9, Op::ChangedBuddyState},  {10, Op::AddGroup},
        {112, Op::AddGroup},          {11, Op::MoveBuddy},         {12, Op::RenameGroup},
        {13, Op::RenameBuddy},        {14, Op::RemoveGroup},       {19, Op::ClearList},
        {31, Op::MessageToClient},    {33, Op::ChangedOnlineState}, {38, Op::MessageLayerTimeout},
        {72, Op::PelloquinParticipantRequest}, {82, Op::AccountSessionIdNotFound}, {93, Op::SetGroupKey},
        {141, Op::InstantSupportData}, {20, Op::Ignored},          {64, Op::Ignored},
        {162, Op::Ignored},           {67, Op::Unknown},           {137, Op::Unknown},
        {0, Op::Unknown},             {255, Op::Unknown},
    };
    for (const auto& [type, operation] : expected)
        EXPECT_EQ(CBuddyClientReceive::OperationFor(type), operation) << int(type);

    // Of the registered types only 137 is unknown to the receiver; 38 is known but not registered.
    std::set<uint8_t> unknown;
    for (const uint8_t type : rdgui::IpcBuddyCommandHandler::kBuddyCommandTypes)
        if (CBuddyClientReceive::OperationFor(type) == Op::Unknown)
            unknown.insert(type);
    EXPECT_EQ(unknown, (std::set<uint8_t>{137}));
    int known = 0;
    for (int type = 0; type < 256; ++type)
        known += CBuddyClientReceive::OperationFor(uint8_t(type)) != Op::Unknown;
    EXPECT_EQ(known, 50);
}

TEST(CBuddyClientReceiveTest, UnknownTypesAndTheTimeOutOnlyLog)
{
    rdtest::LogCapture log{0};
    auto timeout = std::make_shared<rdhelper::BCommand>(CBuddyClientReceive::kTypeMessageLayerTimeout,
                                                        rdhelper::BCommand::ClassAccount);
    timeout->SetParamU32(CBuddyClientReceive::kParamMessageLayerCommand, 9001);
    CBuddyClientReceive::ProcessCommand(timeout);
    CBuddyClientReceive::ProcessCommand(std::make_shared<rdhelper::BCommand>(67, rdhelper::BCommand::ClassAccount));
    CBuddyClientReceive::ProcessCommand(std::make_shared<rdhelper::BCommand>(65, rdhelper::BCommand::ClassAccount));
    CBuddyClientReceive::ProcessCommand(nullptr);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Timeout for MessageLayerCommand no. 9001"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "CBuddyClientReceive::ProcessCommand: Unknown BuddyCommand: 67"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "BuddyCommand"), 1);
}

} // namespace
} // namespace cbuddyclientreceivetest
