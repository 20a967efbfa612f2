#include "session/CPseudoSocket.h"

#include "core/BCommand.h"
#include "ipc/UserIdentity.h"
#include "support/FakeInterProcess.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace cpseudosockettest {
namespace {

using rdhelper::BCommand;
using rdshared::CGeneralSocket;
using rdshared::CPseudoSocket;

class CPseudoSocketTest : public testing::Test {
protected:
    void SetUp() override { rdshared::InterProcessSharedInstance.Set(link); }
    void TearDown() override
    {
        for (const uint32_t id : used)
            if (const auto socket = CPseudoSocket::Find(id))
                socket->Close(false);
        rdshared::InterProcessSharedInstance.Reset();
    }
    // A registered socket under an ID of its own test.
    std::shared_ptr<CPseudoSocket> Open(uint32_t id)
    {
        used.push_back(id);
        return CPseudoSocket::GetOrCreate(id);
    }
    static std::shared_ptr<BCommand> Command(uint8_t type)
    {
        return std::make_shared<BCommand>(type, BCommand::ClassSession);
    }

    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::vector<uint32_t> used;
};

TEST_F(CPseudoSocketTest, SendTagsTheCommandWithTheSessionAndItsClass)
{
    const auto socket = Open(1001);
    BCommand plain(17, 0);
    EXPECT_TRUE(socket->Send(plain, CPseudoSocket::SendClassSession, 1, {}, 0));
    BCommand meeting(3, BCommand::ClassMeeting);
    EXPECT_TRUE(socket->Send(meeting, CPseudoSocket::SendClassVoice, 1, [](auto, uint32_t) {}, 5));
    ASSERT_EQ(link->sent.size(), 2u);

    const BCommand& first = link->sent[0].command;
    EXPECT_EQ(first.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(first.GetParamU32(252).value, 1001u);
    EXPECT_EQ(first.GetParamU32(251).value, 136u);
    EXPECT_FALSE(first.HasParam(242));
    EXPECT_FALSE(first.HasParam(241));
    EXPECT_EQ(link->sent[0].destinationMask, 1u);
    EXPECT_FALSE(link->sent[0].hadCallback);

    const BCommand& second = link->sent[1].command;
    EXPECT_EQ(second.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassMeeting);
    EXPECT_EQ(second.GetParamU32(251).value, 192u);
    EXPECT_EQ(second.GetParamU32(242).value, rdhelper::GetCurrentUserID());
    EXPECT_EQ(second.GetParamU8(241).value, 1);
    EXPECT_TRUE(link->sent[1].hadCallback);
    EXPECT_EQ(socket->GetBytesSent(), uint64_t(first.GetSerializedSize() + second.GetSerializedSize()));
}

TEST_F(CPseudoSocketTest, SendRefusesUnopenedSocketsAndDropsWhileDisabled)
{
    BCommand command(17, 0);
    const auto unopened = CPseudoSocket::Create();
    EXPECT_FALSE(unopened->Send(command, 136, 1, {}, 0));

    const auto socket = Open(1002);
    socket->SetEnabled(false);
    EXPECT_FALSE(socket->IsEnabled());
    EXPECT_TRUE(socket->Send(command, 136, 1, {}, 0));
    EXPECT_EQ(socket->GetBytesSent(), 0u);

    socket->SetEnabled(true);
    rdshared::InterProcessSharedInstance.Reset();
    EXPECT_FALSE(socket->Send(command, 136, 1, {}, 0)); // no IPC link
    rdshared::InterProcessSharedInstance.Set(link);
    socket->Close(false);
    EXPECT_FALSE(socket->Send(command, 136, 1, {}, 0));
    EXPECT_TRUE(link->sent.empty());
    EXPECT_EQ(socket->GetBytesSent(), 0u);
}

TEST_F(CPseudoSocketTest, ReceiveCodes)
{
    std::shared_ptr<BCommand> out;
    EXPECT_EQ(CPseudoSocket::Create()->Receive(out, false), CGeneralSocket::NeverOpened);

    const auto socket = Open(1003);
    EXPECT_EQ(socket->Receive(out, false), CGeneralSocket::NothingYet);
    socket->Deliver(Command(21));
    socket->Deliver(Command(22));
    ASSERT_EQ(socket->Receive(out, true), CGeneralSocket::Received);
    EXPECT_EQ(out->GetType(), 21);
    ASSERT_EQ(socket->Receive(out, false), CGeneralSocket::Received);
    EXPECT_EQ(out->GetType(), 22);
    EXPECT_EQ(socket->Receive(out, false), CGeneralSocket::NothingYet);

    // While the close raises its notice the socket reads as closing; afterwards as closed, without
    // blocking, and what was queued before still comes out first.
    std::vector<int> duringClose;
    socket->ConnectNotifyHandler([&] { duringClose.push_back(socket->Receive(out, true)); }, {});
    socket->Deliver(Command(23));
    socket->Close(true);
    EXPECT_EQ(duringClose, (std::vector<int>{CGeneralSocket::Received, CGeneralSocket::Closing}));
    EXPECT_EQ(socket->Receive(out, true), CGeneralSocket::Closed);
    EXPECT_TRUE(socket->IsClosed());
}

TEST_F(CPseudoSocketTest, AWaitingReceiverWakesForACommandAndForTheClose)
{
    const auto socket = Open(1004);
    std::promise<void> waiting;
    auto receiver = std::async(std::launch::async, [&] {
        std::vector<int> results;
        std::shared_ptr<BCommand> out;
        waiting.set_value();
        // The close passes through "closing" on the closing thread; a receiver may see either.
        for (int result = 0; result != CGeneralSocket::Closed && result != CGeneralSocket::Closing;) {
            result = socket->Receive(out, true);
            if (result != CGeneralSocket::NothingYet) // a wake-up without a command reads 4
                results.push_back(result);
        }
        return results;
    });
    waiting.get_future().wait();
    socket->Deliver(Command(30));
    socket->Close(false);
    const std::vector<int> results = receiver.get();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], CGeneralSocket::Received);
    EXPECT_TRUE(results[1] == CGeneralSocket::Closed || results[1] == CGeneralSocket::Closing) << results[1];
}

TEST_F(CPseudoSocketTest, TheFirstHandlerThatTakesACommandKeepsItFromTheQueue)
{
    const auto socket = Open(1005);
    std::vector<std::string> calls;
    int notices = 0;
    auto owner = std::make_shared<int>(0);
    socket->ConnectReceiveHandler(
        [&](const std::shared_ptr<BCommand>& command) {
            calls.push_back("first");
            return command->GetType() == 40;
        },
        owner);
    socket->ConnectReceiveHandler(
        [&](const std::shared_ptr<BCommand>&) {
            calls.push_back("second");
            return false;
        },
        {});
    socket->ConnectNotifyHandler([&] { ++notices; }, {});

    socket->Deliver(Command(40));
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    EXPECT_EQ(notices, 0);
    std::shared_ptr<BCommand> out;
    EXPECT_EQ(socket->Receive(out, false), CGeneralSocket::NothingYet);

    socket->Deliver(Command(41));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "second"}));
    EXPECT_EQ(notices, 1);
    ASSERT_EQ(socket->Receive(out, false), CGeneralSocket::Received);
    EXPECT_EQ(out->GetType(), 41);

    // The first handler's owner is gone: its connection ended with it.
    owner.reset();
    calls.clear();
    socket->Deliver(Command(40));
    EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
    EXPECT_EQ(socket->Receive(out, false), CGeneralSocket::Received);
    // Closed here: the close notifies, and the handlers hold this body's locals.
    socket->Close(false);
}

TEST_F(CPseudoSocketTest, CloseOnceLeavesTheTableAndAgainOnlyStoresTheFlag)
{
    const auto socket = Open(1006);
    EXPECT_EQ(CPseudoSocket::GetOrCreate(1006), socket);
    EXPECT_EQ(CPseudoSocket::Find(1006), socket);
    int notices = 0;
    socket->ConnectNotifyHandler([&] { ++notices; }, {});
    EXPECT_TRUE(socket->Close(true));
    EXPECT_TRUE(socket->GetCloseFlag());
    EXPECT_EQ(socket->GetState(), CPseudoSocket::StateClosed);
    EXPECT_EQ(CPseudoSocket::Find(1006), nullptr);
    EXPECT_TRUE(socket->Close(false));
    EXPECT_FALSE(socket->GetCloseFlag());
    EXPECT_EQ(notices, 1);

    const auto unopened = CPseudoSocket::Create();
    EXPECT_TRUE(unopened->Close(true));
    EXPECT_EQ(unopened->GetState(), CPseudoSocket::New);
    EXPECT_TRUE(unopened->GetCloseFlag());
}

TEST_F(CPseudoSocketTest, AnOldSocketsCloseLeavesTheNewerOneOfItsId)
{
    const auto old = Open(1007);
    const auto newer = CPseudoSocket::Create();
    newer->Register(1007);
    EXPECT_EQ(CPseudoSocket::Find(1007), newer);
    old->Close(false);
    EXPECT_EQ(CPseudoSocket::Find(1007), newer);

    // Commands of the ID still reach the newer session.
    ASSERT_TRUE(CPseudoSocket::Table()->ReceiveCommand(1007, BCommand(50, BCommand::ClassSession)));
    std::shared_ptr<BCommand> out;
    EXPECT_EQ(newer->Receive(out, false), CGeneralSocket::Received);
    EXPECT_EQ(old->Receive(out, false), CGeneralSocket::Closed);
}

TEST_F(CPseudoSocketTest, TheLinksTableDeliversAndClosesByID)
{
    const auto table = CPseudoSocket::Table();
    const auto socket = Open(1008);
    BCommand command(51, BCommand::ClassSession);
    command.SetParamU32(252, 1008);
    EXPECT_TRUE(table->ReceiveCommand(1008, command));
    EXPECT_FALSE(table->ReceiveCommand(1999, command));
    std::shared_ptr<BCommand> out;
    ASSERT_EQ(socket->Receive(out, false), CGeneralSocket::Received);
    EXPECT_EQ(out->GetType(), 51);

    EXPECT_TRUE(table->MarkClosed(1008, true));
    EXPECT_TRUE(socket->GetCloseFlag());
    EXPECT_TRUE(socket->IsClosed());
    EXPECT_FALSE(table->MarkClosed(1008, true));
}

TEST_F(CPseudoSocketTest, ControlCommandsGoToTheServiceWhateverTheState)
{
    const auto socket = Open(1009);
    socket->SetEnabled(false);
    socket->SendControl(32, 0x100000001ULL);
    socket->SendControlText(62, L"text");
    socket->Close(false);
    socket->SetSessionOption(3);
    EXPECT_EQ(socket->GetSessionOption(), 3);
    ASSERT_EQ(link->sent.size(), 3u);
    for (const auto& sent : link->sent) {
        EXPECT_EQ(sent.command.GetType(), 13);
        EXPECT_EQ(sent.command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSessionControl);
        EXPECT_EQ(sent.command.GetParamU32(252).value, 1009u);
        EXPECT_EQ(sent.destinationMask, 1u);
        EXPECT_FALSE(sent.hadCallback);
        EXPECT_FALSE(sent.command.HasParam(251));
    }
    EXPECT_EQ(link->sent[0].command.GetParamU32(1).value, 32u);
    EXPECT_EQ(link->sent[0].command.GetParamUInt64(2).value, 0x100000001ULL);
    EXPECT_EQ(link->sent[1].command.GetParamU32(1).value, 62u);
    EXPECT_EQ(link->sent[1].command.GetParamString(3).value, L"text");
    EXPECT_FALSE(link->sent[2].command.HasParam(1));
    EXPECT_EQ(link->sent[2].command.GetParamU8(4).value, 3);
    EXPECT_EQ(socket->GetBytesSent(), 0u);
}

TEST_F(CPseudoSocketTest, AGuiThatNeverReceivesHoldsABoundedQueue)
{
    // The service keeps forwarding; nothing reads. Past the bound commands are dropped, not kept.
    const auto socket = Open(1101);
    std::size_t notified = 0;
    socket->ConnectNotifyHandler([&] { ++notified; }, {});
    for (std::size_t i = 0; i < CPseudoSocket::kMaxQueuedCommands + 100; ++i)
        socket->Deliver(Command(uint8_t(i)));
    std::shared_ptr<BCommand> out;
    std::size_t received = 0;
    while (socket->Receive(out, false) == CGeneralSocket::Received)
        ++received;
    EXPECT_EQ(received, CPseudoSocket::kMaxQueuedCommands);
    EXPECT_EQ(notified, CPseudoSocket::kMaxQueuedCommands);
    // Room again once read.
    socket->Deliver(Command(1));
    EXPECT_EQ(socket->Receive(out, false), CGeneralSocket::Received);
    socket->Close(false);
}

TEST_F(CPseudoSocketTest, LargeCommandsAreQueuedOnlyUpToTheByteBound)
{
    const auto socket = Open(1111);
    // One command delivered again and again stands for a partner's many large ones.
    const auto large = Command(2);
    const std::vector<uint8_t> payload(2u << 20, 0x5A);
    large->SetParam(1, payload.data(), int32_t(payload.size()));
    const uint64_t each = large->GetSerializedSize64();
    const std::size_t fitting = std::size_t(CPseudoSocket::kMaxQueuedBytes / each);
    for (std::size_t i = 0; i < fitting + 10; ++i)
        socket->Deliver(large);
    std::shared_ptr<BCommand> out;
    std::size_t received = 0;
    while (socket->Receive(out, false) == CGeneralSocket::Received)
        ++received;
    EXPECT_EQ(received, fitting);
    // Read, the bytes are free again.
    for (std::size_t i = 0; i < fitting; ++i)
        socket->Deliver(large);
    received = 0;
    while (socket->Receive(out, false) == CGeneralSocket::Received)
        ++received;
    EXPECT_EQ(received, fitting);
    socket->Close(false);
}

TEST_F(CPseudoSocketTest, ASocketRegisteredUnderANewIdLeavesNoEntryUnderTheOld)
{
    const auto socket = Open(1102);
    used.push_back(1103);
    socket->Register(1103);
    EXPECT_EQ(CPseudoSocket::Find(1103), socket);
    // Commands for the old ID no longer reach it, and closing frees every entry it had.
    EXPECT_EQ(CPseudoSocket::Find(1102), nullptr);
    socket->Close(false);
    EXPECT_EQ(CPseudoSocket::Find(1102), nullptr);
    EXPECT_EQ(CPseudoSocket::Find(1103), nullptr);
}

} // namespace
} // namespace cpseudosockettest
