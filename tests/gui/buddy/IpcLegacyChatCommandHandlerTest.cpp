// The chat commands over the link: the chat kinds are taken ahead of the contacts list and reach
// the main thread in their order, only from the service; every other kind goes on to the list.
#include "gui/buddy/IpcLegacyChatCommandHandler.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/ReceiveLegacyChatCommands.h"
#include "ipc/InterProcessBase.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"
#include "../shell/GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace ipclegacychatcommandhandlertest {
namespace {

using ChatLogic::IpcLegacyChatCommandHandler;
using rdhelper::BCommand;

constexpr uint8_t kAccount = BCommand::ClassAccount;

BCommand ChatCommand(std::optional<uint32_t> kind, std::optional<uint32_t> senderType = {})
{
    BCommand command = rdtest::MakeCommand(kAccount, IpcLegacyChatCommandHandler::kCommandType, senderType);
    if (kind)
        command.SetParamU32(7, *kind);
    return command;
}

std::vector<uint32_t> Kinds(const std::vector<BCommand>& commands)
{
    std::vector<uint32_t> kinds;
    for (const BCommand& command : commands)
        kinds.push_back(command.GetParamU32(7).value);
    return kinds;
}

class IpcLegacyChatTest : public testing::Test {
protected:
    IpcLegacyChatTest()
    {
        service.Initialize();
        handler = IpcLegacyChatCommandHandler::Create({}, service.link, dispatcher);
        handler->Signal().connect([this](const BCommand& command) { emitted.push_back(command); });
    }

    rdtest::LogCapture log{0};
    rdtest::ScriptedGuiService service;
    std::shared_ptr<rdtest::QueuedDispatcher> dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    // Stands for the contacts list's handler, which serves the same type after the chat's.
    std::shared_ptr<rdtest::RecordingGuiHandler> list =
        rdtest::RecordingGuiHandler::Register(service.link, kAccount, {IpcLegacyChatCommandHandler::kCommandType});
    std::shared_ptr<IpcLegacyChatCommandHandler> handler;
    std::vector<BCommand> emitted;
};

TEST_F(IpcLegacyChatTest, ChatKindsGoToTheMainThreadInOrderAndTheRestToTheList)
{
    for (const std::optional<uint32_t> kind :
         {std::optional<uint32_t>(3), {5}, {1}, {}, {7}, {6}, {2}, {0}, {4}, {1}})
        service.Deliver(ChatCommand(kind));
    EXPECT_TRUE(emitted.empty()) << "nothing runs on the link's thread";
    EXPECT_EQ(dispatcher->Pending(), 6u);
    EXPECT_EQ(list->Seen().size(), 4u) << "5, absent, 6 and 0 are the list's";

    dispatcher->RunAll();
    EXPECT_EQ(Kinds(emitted), (std::vector<uint32_t>{3, 1, 7, 2, 4, 1}));
    EXPECT_EQ(handler->GetDroppedCount(), 0u);
}

// A local process the service relays for cannot pose as a chat partner; its command is taken,
// so that the list does not see it either, and counted.
TEST_F(IpcLegacyChatTest, ChatCommandsFromAnotherLocalProcessAreDropped)
{
    service.Deliver(ChatCommand(1, rdinterprocessbase::InterProcessBase::ProcessTypeDesktop));
    service.Deliver(ChatCommand(7, 16u));
    EXPECT_EQ(dispatcher->RunAll(), 0);
    EXPECT_TRUE(list->Seen().empty());
    EXPECT_EQ(handler->GetDroppedCount(), 2u);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "did not come from the service"), 1);

    // A kind that is not the chat's is the list's to judge.
    service.Deliver(ChatCommand(5, 16u));
    EXPECT_EQ(list->Seen().size(), 1u);
}

TEST(IpcLegacyChatHandlerTest, RegistersTypeThirtyOneAheadOfTheList)
{
    const auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcLegacyChatCommandHandler>(
        std::weak_ptr<ChatLogic::ReceiveLegacyChatCommands>(), std::weak_ptr<rdclientbase::IDispatcher>(),
        IpcLegacyChatCommandHandler::SenderCheck());
    rdinterprocessbase::IpcCommandTable table;
    handler->GetCommandsToRegister(table);
    EXPECT_EQ(table, (rdinterprocessbase::IpcCommandTable{{kAccount, {{3, {31}}}}}));
}

// Without a dispatcher nothing is taken; a posted command keeps the handler until it has run.
TEST(IpcLegacyChatHandlerTest, NeedsItsDispatcherAndOutlivesItsOwnerUntilThePostRuns)
{
    rdtest::LogCapture log{0};
    auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcLegacyChatCommandHandler>(
        std::weak_ptr<ChatLogic::ReceiveLegacyChatCommands>(), std::weak_ptr<rdclientbase::IDispatcher>(dispatcher),
        [](const BCommand&) { return true; });
    int emitted = 0;
    handler->Signal().connect([&](const BCommand&) { ++emitted; });

    EXPECT_FALSE(handler->HandleIpcCommand(nullptr));
    EXPECT_TRUE(handler->HandleIpcCommand(std::make_shared<BCommand>(ChatCommand(1))));
    const std::weak_ptr<IpcLegacyChatCommandHandler> weak = handler;
    handler.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(dispatcher->RunAll(), 1);
    EXPECT_EQ(emitted, 1);
    EXPECT_TRUE(weak.expired());

    auto orphan = rdinterprocessbase::MakeIpcCommandHandler<IpcLegacyChatCommandHandler>(
        std::weak_ptr<ChatLogic::ReceiveLegacyChatCommands>(), std::weak_ptr<rdclientbase::IDispatcher>(),
        [](const BCommand&) { return true; });
    EXPECT_FALSE(orphan->HandleIpcCommand(std::make_shared<BCommand>(ChatCommand(1))));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "IpcLegacyChatCommandHandler::HandleIpcCommand:: dispatcher is null"),
              1);
}

// A flood from the servers while the main thread is busy waits only up to the bound; what has
// run, or was dropped unrun, makes room again.
TEST(IpcLegacyChatHandlerTest, WhatWaitsForTheMainThreadIsBounded)
{
    rdtest::LogCapture log{0};
    auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcLegacyChatCommandHandler>(
        std::weak_ptr<ChatLogic::ReceiveLegacyChatCommands>(), std::weak_ptr<rdclientbase::IDispatcher>(dispatcher),
        [](const BCommand&) { return true; });
    int emitted = 0;
    handler->Signal().connect([&](const BCommand&) { ++emitted; });
    const auto command = std::make_shared<BCommand>(ChatCommand(1));
    for (uint32_t i = 0; i < IpcLegacyChatCommandHandler::kMaxWaitingCommands + 100; ++i)
        EXPECT_TRUE(handler->HandleIpcCommand(command)) << "taken, also when dropped, so the list does not see it";
    EXPECT_EQ(dispatcher->Pending(), IpcLegacyChatCommandHandler::kMaxWaitingCommands);
    EXPECT_EQ(handler->GetOverflowCount(), 100u);
    EXPECT_LT(rdtest::CountContaining(log.Lines(), "wait for the main thread"), 20) << "through the limiter";

    EXPECT_EQ(dispatcher->RunAll(), int(IpcLegacyChatCommandHandler::kMaxWaitingCommands));
    EXPECT_EQ(emitted, int(IpcLegacyChatCommandHandler::kMaxWaitingCommands));
    EXPECT_TRUE(handler->HandleIpcCommand(command));
    EXPECT_EQ(dispatcher->Pending(), 1u);
    EXPECT_EQ(handler->GetOverflowCount(), 100u);
}

// The signal reaches the receiver while it lives; a command posted before it went is dropped.
TEST(IpcLegacyChatHandlerTest, TheSignalFeedsTheReceiverWhileItLives)
{
    rdhelper::SetModuleType(2);  // one event per message: no announcement of new chats
    auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    int events = 0;
    auto receiver = ChatLogic::ReceiveLegacyChatCommands::Create(
        {}, [&](ChatLogic::eLegacyChatEvent, const void*) { ++events; }, std::make_shared<ChatLogic::ChatManager>());
    const auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcLegacyChatCommandHandler>(
        receiver, std::weak_ptr<rdclientbase::IDispatcher>(dispatcher), [](const BCommand&) { return true; });
    BCommand message = ChatCommand(1);
    const uint32_t one[] = {2};
    message.SetParamU32(13, 5);
    message.SetParamU32(3, 0);
    message.SetParamU32(1, 9);
    message.SetParam(4, reinterpret_cast<const uint8_t*>(one), 4, true);
    message.SetParam(6, reinterpret_cast<const uint8_t*>(one), 4, true);

    EXPECT_TRUE(handler->HandleIpcCommand(std::make_shared<BCommand>(message)));
    dispatcher->RunAll();
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(handler->HandleIpcCommand(std::make_shared<BCommand>(message)));
    receiver.reset();
    EXPECT_EQ(dispatcher->RunAll(), 1);
    EXPECT_EQ(events, 1);
}

} // namespace
} // namespace ipclegacychatcommandhandlertest
