// The account server's own commands to the signed-in account: re-login (106) and session ended
// (99, with the ended session's token) reach the account's handlers on its dispatcher, read when
// the job runs; over the GUI link only the service's reach them, and only while the handler lives.
#include "gui/account/AccountCommandHandler.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "ipc/InterProcessBase.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/QueuedDispatcher.h"
#include "../shell/GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace accountcommandhandlertest {
namespace {

using rdguibackend::Detail::AccountCommandHandler;
using rdhelper::BCommand;

// Commands built here are handed to an AccountCommandHandler whose dispatcher only queues, so a
// test decides with RunAll when the handlers run. The fixture's handlers write what they are told
// into a list of strings, which shows order and content in one comparison. The last test sends
// commands through a scripted GUI service instead, to cover who may send them and how long the
// handler listens.
std::shared_ptr<BCommand> Command(uint8_t type, std::optional<std::string> tokenHex = {})
{
    auto command = std::make_shared<BCommand>(type, BCommand::ClassAccount);
    // Parameter 93 carries the token; without a token it is left out altogether, which the handler
    // must report as zero bytes.
    if (tokenHex)
        command->SetParamBuffer(93, rdtest::TupleFromHex(*tokenHex));
    return command;
}

class AccountCommandTest : public testing::Test {
protected:
    // Kept apart from the set-up so that a test can queue a command before any handler exists.
    void Install()
    {
        handler->SetReloginHandler([this] { heard.push_back("relogin"); });
        handler->SetSessionEndedHandler([this](const rdhelper::ByteArrayTuple& token) {
            heard.push_back("ended " + std::to_string(token.length) + ": " + rdtest::ToHex(token));
        });
    }

    std::shared_ptr<rdtest::QueuedDispatcher> dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    // Must stay below the dispatcher, because members are initialised in order of declaration and
    // this one uses it.
    std::shared_ptr<AccountCommandHandler> handler =
        rdinterprocessbase::MakeIpcCommandHandler<AccountCommandHandler>(dispatcher);
    std::vector<std::string> heard;
};

TEST_F(AccountCommandTest, EachCommandReachesItsHandlerOnTheDispatcherWithExactlyTheTokenBytes)
{
    const std::string token = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f";
    Install();
    EXPECT_TRUE(handler->HandleIpcCommand(Command(99, token)));
    EXPECT_TRUE(handler->HandleIpcCommand(Command(99)));
    EXPECT_TRUE(handler->HandleIpcCommand(Command(106, token)));
    // Type 22 is accepted as well, yet it must add nothing to the list below.
    EXPECT_TRUE(handler->HandleIpcCommand(Command(22)));
    EXPECT_TRUE(heard.empty()) << "never inside the call";
    dispatcher->RunAll();
    // The entries come in the order of delivery. The 16 token bytes arrive unchanged, and the
    // token sent along with 106 is not passed on.
    EXPECT_EQ(heard, (std::vector<std::string>{"ended 16: " + token, "ended 0: ", "relogin"}));
}

TEST_F(AccountCommandTest, HandlersAreReadWhenTheJobRuns)
{
    // Nobody installed: the link still hears that the command was taken.
    EXPECT_TRUE(handler->HandleIpcCommand(Command(106)));
    dispatcher->RunAll();
    EXPECT_TRUE(heard.empty());

    EXPECT_TRUE(handler->HandleIpcCommand(Command(106)));
    // Installed after the command was queued but before the job runs, and still called. Just one
    // "relogin" follows, so the earlier command was dropped, not kept for a later handler.
    Install();
    dispatcher->RunAll();
    EXPECT_EQ(heard, (std::vector<std::string>{"relogin"}));
}

TEST_F(AccountCommandTest, WithoutADispatcherNothingIsTaken)
{
    auto bare = rdinterprocessbase::MakeIpcCommandHandler<AccountCommandHandler>(nullptr);
    bare->SetReloginHandler([this] { heard.push_back("relogin"); });
    // A handler is installed here, so the refusal comes from the missing dispatcher alone.
    EXPECT_FALSE(bare->HandleIpcCommand(Command(106)));
    EXPECT_TRUE(heard.empty());
}

TEST(AccountCommandFactoryTest, NoLinkNoHandler)
{
    // The factory takes its link from this shared instance, so emptying it must make the factory
    // return null.
    rdshared::InterProcessSharedInstance.Reset();
    EXPECT_FALSE(rdguibackend::Detail::CreateAccountCommandHandler(std::make_shared<rdtest::QueuedDispatcher>()));
}

TEST(AccountCommandOverGuiLinkTest, OnlyTheServicesCommandsReachALiveHandler)
{
    rdtest::LogCapture log{0};
    rdhelper::SetModuleType(1);
    rdtest::ScriptedGuiService service;
    rdshared::InterProcessSharedInstance.Set(service.link);
    const auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    auto handler = rdguibackend::Detail::CreateAccountCommandHandler(dispatcher);
    // The shared instance is needed only while the handler is created; the deliveries below must
    // work without it.
    rdshared::InterProcessSharedInstance.Reset();
    ASSERT_TRUE(handler);
    int ended = 0;
    handler->SetSessionEndedHandler([&](const rdhelper::ByteArrayTuple&) { ++ended; });
    service.Initialize();

    BCommand relayed = *Command(99, "aa bb");
    // The sender type marks the command as coming from the desktop process; otherwise it equals
    // the one delivered next, which is heard.
    relayed.SetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType,
                        rdinterprocessbase::InterProcessBase::ProcessTypeDesktop);
    service.Deliver(relayed);
    // The queue is run before the count is checked, so a job queued by mistake would be noticed.
    dispatcher->RunAll();
    EXPECT_EQ(ended, 0) << "a relayed process does not end the account's session";

    service.Deliver(*Command(99, "aa bb"));
    dispatcher->RunAll();
    EXPECT_EQ(ended, 1);

    // This drops the test's only reference. If the link kept the handler alive, the next delivery
    // would queue a job and RunAll would not return 0.
    handler.reset();
    service.Deliver(*Command(99, "aa bb"));
    EXPECT_EQ(dispatcher->RunAll(), 0);
    EXPECT_EQ(ended, 1);
}

} // namespace
} // namespace accountcommandhandlertest
