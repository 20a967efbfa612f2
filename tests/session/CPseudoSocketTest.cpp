#include "session/CPseudoSocket.h"

#include "core/BCommand.h"
#include "ipc/UserIdentity.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The service keeps forwarding while the reader falls behind. The commands are one ordered stream:
// past either bound the session ends, the service is told and the reader gets every command that
// was queued, in order, then the end, never a stream with a gap.
TEST_F(CPseudoSocketTest, AReaderFallenPastTheBoundEndsTheSessionInsteadOfLosingCommands)
{
    const std::vector<uint8_t> large(2u << 20, 0x5A);
    const auto sizeOf = [&](std::size_t payload) {
        BCommand probe(1, BCommand::ClassSession);
        probe.SetParamU32(2, 0);
        if (payload)
            probe.SetParam(1, large.data(), int32_t(payload));
        return probe.GetSerializedSize64();
    };
    const struct {
        const char* bound;
        uint32_t id;
        std::size_t payload;
        std::size_t fitting;
    } cases[] = {
        {"commands", 1101, 0, CPseudoSocket::kMaxQueuedCommands},
        {"bytes", 1111, large.size(), std::size_t(CPseudoSocket::kMaxQueuedBytes / sizeOf(large.size()))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        rdtest::LogCapture log;
        link->sent.clear();
        const auto socket = Open(c.id);
        std::size_t notified = 0;
        socket->ConnectNotifyHandler([&] { ++notified; }, {});
        // Large commands stand for a partner's many: one command delivered again and again.
        const auto big = Command(1);
        big->SetParamU32(2, 0);
        big->SetParam(1, large.data(), int32_t(large.size()));
        for (std::size_t i = 0; i < c.fitting + 100; ++i) {
            auto command = big;
            if (!c.payload) {
                command = Command(1);
                command->SetParamU32(2, uint32_t(i));
            }
            socket->Deliver(command);
        }

        EXPECT_TRUE(socket->IsClosed());
        EXPECT_EQ(CPseudoSocket::Find(c.id), nullptr);
        ASSERT_EQ(link->sent.size(), 1u);
        const BCommand& terminate = link->sent[0].command;
        EXPECT_EQ(terminate.GetType(), 4);
        EXPECT_EQ(terminate.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSessionControl);
        EXPECT_EQ(terminate.GetParamU32(252).value, c.id);
        EXPECT_EQ(link->sent[0].destinationMask, 1u);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "PseudoSocket " + std::to_string(c.id) +
                                                           ": the session's reader is " + std::to_string(c.fitting) +
                                                           " commands"),
                  1);

        std::shared_ptr<BCommand> out;
        std::size_t received = 0;
        while (socket->Receive(out, true) == CGeneralSocket::Received) {
            if (!c.payload) {
                EXPECT_EQ(out->GetParamU32(2).value, received);
            }
            ++received;
        }
        EXPECT_EQ(received, c.fitting);
        EXPECT_EQ(socket->Receive(out, true), CGeneralSocket::Closed);
        // The queued commands and the close, nothing for what came after.
        EXPECT_EQ(notified, c.fitting + 1);
    }
}

// A socket still in the table when the process ends goes with the table, once. The check runs in
// a fresh process of this program that opens the socket and exits.
TEST(CPseudoSocketExit, ASocketStillRegisteredAtExitIsFreedOnce)
{
    if (std::getenv("RD_PSEUDO_SOCKET_EXIT_CHILD")) {
        CPseudoSocket::GetOrCreate(4711);
        return;
    }
    std::vector<std::string> words = {"/proc/self/exe", "--gtest_filter=CPseudoSocketExit.*"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"RD_PSEUDO_SOCKET_EXIT_CHILD=1"};
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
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
