// The buddy commands over the link: the registered types reach the receiver on the main thread in
// the order they came, only from the service; Control_BuddyAccountInfo is answered from the
// contacts-list root, to the process that asked.
#include "gui/shell/IpcBuddyCommandHandler.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IpcBuddyCommandHandlerImpl.h"
#include "ipc/InterProcessBase.h"
#include "ui/kit/CMainThreadCall.h"
#include "support/BuddyListTree.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ipcbuddycommandhandlertest {
namespace {

using rdgui::CBListRoot;
using rdgui::IpcBuddyCommandHandler;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using Impl = rdgui::IpcBuddyCommandHandlerImpl;

constexpr uint8_t kControl = BCommand::ClassIpcControl;
constexpr uint8_t kAccount = BCommand::ClassAccount;
constexpr uint8_t kAccountInfo = IpcBuddyCommandHandler::kControlBuddyAccountInfo;

class IpcBuddyCommandTest : public testing::Test {
protected:
    IpcBuddyCommandTest()
    {
        rdhelper::SetModuleType(1);
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::InterProcessGUIInstance.Set(service.link);
        CBListRoot::AttachIpcHandler(root);
        rdgui::InterProcessGUIInstance.Reset();
        service.Initialize();
        rdbuddytypes::tAccountProperties account;
        account.accountId = 4711;
        account.displayName = L"Anna (desk)";
        account.eMailAccount = L"anna@mail.example.org";
        account.accountName = L"anna@example.org";
        root->SetAccountData(account);
        rdtest::AddContact(*root, 1, 100, L"Bert");
        rdtest::AddContact(*root, 2, 200, L"");
        rdtest::AddContact(*root, 2, 100, L"Bert in another group");
    }
    ~IpcBuddyCommandTest() override { rdgui::CMainThreadCall::SetLoop(nullptr); }

    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    // The answers the link sent to the service for other processes.
    std::vector<BCommand> Answers() { return service.TakeSent(kControl, kAccountInfo); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    rdtest::ScriptedGuiService service;
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
};

BCommand AccountInfoRequest(std::optional<uint32_t> sender, uint32_t answerTo, std::optional<uint32_t> contact,
                            std::optional<std::wstring> fallback = {})
{
    BCommand request = rdtest::MakeCommand(kControl, kAccountInfo, sender);
    request.SetParamU32(Impl::kParamAnswerProcessType, answerTo);
    if (contact)
        request.SetParamU32(Impl::kParamContactAccountId, *contact);
    if (fallback)
        request.SetParamString(Impl::kParamFallbackName, *fallback);
    request.SetParamU32(BCommand::ParamRequestId, 77);
    return request;
}

TEST_F(IpcBuddyCommandTest, TheRootMakesAndKeepsTheHandlerOnTheLink)
{
    ASSERT_TRUE(root->GetIpcHandler());
    rdinterprocessbase::IpcCommandTable table;
    root->GetIpcHandler()->GetCommandsToRegister(table);
    EXPECT_EQ(table[kControl][IpcBuddyCommandHandler::kPriority], (std::set<uint8_t>{kAccountInfo}));
    const std::set<uint8_t>& buddy = table[kAccount][IpcBuddyCommandHandler::kPriority];
    EXPECT_EQ(buddy.size(), 51u);
    EXPECT_EQ(buddy, (std::set<uint8_t>(std::begin(IpcBuddyCommandHandler::kBuddyCommandTypes),
                                        std::end(IpcBuddyCommandHandler::kBuddyCommandTypes))));
    EXPECT_EQ(buddy.count(rdgui::CBuddyClientReceive::kTypeMessageLayerTimeout), 0u);
}

// Each goes to the main thread without the link waiting for it, and runs there in its order; a
// type that is not registered (38) never reaches the handler.
TEST_F(IpcBuddyCommandTest, BuddyCommandsRunOnTheMainThreadInTheirOrder)
{
    rdgui::ListRootInstance.Set(root);
    for (const uint8_t type : {uint8_t(9), uint8_t(38), uint8_t(11), uint8_t(19), uint8_t(64)})
        service.Deliver(rdtest::MakeCommand(kAccount, type));
    EXPECT_EQ(Logged("CBuddyClientReceive::ProcessCommand"), 0) << "not on the link's thread";
    EXPECT_EQ(Logged("InterProcessGUI::ProcessBuddyCommand Command 38 not handled"), 1);
    EXPECT_EQ(Logged("not handled"), 1);
    EXPECT_EQ(root->GetChildCount(), 2u);

    EXPECT_EQ(loop->RunPending(), 4u);
    // Neither names an item of the list; the clearing comes last and empties it.
    std::vector<std::string> order;
    for (const std::string& line : log.Lines())
        for (const char* marker : {"ChangeComputerState: invalid buddy ID 0", "ReceivedMoveBuddy: MoveBuddy failed"})
            if (line.find(marker) != std::string::npos)
                order.push_back(marker);
    EXPECT_EQ(order, (std::vector<std::string>{"ChangeComputerState: invalid buddy ID 0",
                                               "ReceivedMoveBuddy: MoveBuddy failed"}));
    EXPECT_EQ(root->GetChildCount(), 0u);
    EXPECT_EQ(Logged("Unknown BuddyCommand"), 0) << "64 is dropped silently";
    rdgui::ListRootInstance.Reset();
}

// The server can send lists faster than the main thread loads them: what waits for it is bounded
// in commands and in bytes, the rest is dropped and counted, and room comes back as it catches up.
TEST_F(IpcBuddyCommandTest, WhatWaitsForTheMainThreadIsBounded)
{
    Impl impl(service.link, root, {4096, 3});
    const auto small = [] { return std::make_shared<BCommand>(rdtest::MakeCommand(kAccount, 9)); };
    const auto large = std::make_shared<BCommand>(rdtest::MakeCommand(kAccount, 6));
    large->SetParamBuffer(rdgui::CBuddyClientReceive::kParamList, rdhelper::ByteArrayTuple::Allocate(5000));
    // The link's thread is not the main thread.
    std::thread([&] {
        impl.HandleBuddyCommand(large);
        for (int i = 0; i < 5; ++i)
            impl.HandleBuddyCommand(small());
    }).join();
    EXPECT_EQ(impl.GetOverflowCount(), 3u);
    EXPECT_EQ(Logged("bytes wait for the main thread"), 3);
    EXPECT_EQ(loop->RunPending(), 3u);

    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            impl.HandleBuddyCommand(small());
    }).join();
    EXPECT_EQ(loop->RunPending(), 3u);
    EXPECT_EQ(impl.GetOverflowCount(), 3u);
}

// A process the service relays for does not speak for the account server: its buddy commands are
// claimed and dropped; so is everything over a link whose listener is not the verified service.
TEST_F(IpcBuddyCommandTest, OnlyTheServicesBuddyCommandsAreTaken)
{
    service.Deliver(rdtest::MakeCommand(kAccount, 72, InterProcessBase::ProcessTypeDesktop));
    service.Deliver(rdtest::MakeCommand(kAccount, 31, 16u));
    service.connector->verifiedUid = rdhelper::GetCurrentUserID() + 1;
    service.Deliver(rdtest::MakeCommand(kAccount, 11));
    EXPECT_EQ(loop->RunPending(), 0u);
    EXPECT_EQ(Logged("not handled"), 0);
    EXPECT_GE(Logged("only the service may send it"), 1);
    EXPECT_GE(Logged("the link to the service is not verified"), 1);
    EXPECT_EQ(root->GetIpcHandler()->GetDroppedCount(), 3u);

    const auto other = std::make_shared<BCommand>(rdtest::MakeCommand(kControl, 36));
    EXPECT_FALSE(root->GetIpcHandler()->HandleCommand(other));
    const auto session = std::make_shared<BCommand>(rdtest::MakeCommand(BCommand::ClassSessionControl, 37));
    EXPECT_FALSE(root->GetIpcHandler()->HandleCommand(session));
}

struct Answer {
    std::optional<uint32_t> accountId;
    std::optional<std::wstring> displayName;
    std::optional<std::wstring> name;
    bool operator==(const Answer&) const = default;
};

Answer ContactName(std::wstring name) { return {{}, {}, std::move(name)}; }

Answer Read(const BCommand& answer)
{
    Answer read;
    if (const auto id = answer.GetParamU32(Impl::kParamAccountId); id.length)
        read.accountId = id.value;
    if (answer.HasParam(Impl::kParamDisplayName))
        read.displayName = answer.GetParamString(Impl::kParamDisplayName).value;
    if (answer.HasParam(Impl::kParamName))
        read.name = answer.GetParamString(Impl::kParamName).value;
    return read;
}

TEST_F(IpcBuddyCommandTest, AccountInfoAnswersTheContactsNameOrTheSignedInAccount)
{
    const uint32_t desktop = InterProcessBase::ProcessTypeDesktop;
    struct Case {
        std::optional<uint32_t> contact;
        std::optional<std::wstring> fallback;
        Answer expected;
    } cases[] = {
        {12345, L"Partner", ContactName(L"Partner")},
        {12345, {}, ContactName(L"<unknown user>")},
        {12345, L"", ContactName(L"<unknown user>")},
        {100, L"Partner", ContactName(L"Bert")},                // the first group's
        {200, L"Partner", ContactName(L"Partner")},             // found, but its name is empty
        {{}, L"Partner", {4711, L"Anna (desk)", L"anna@example.org"}},
        {0, {}, {4711, L"Anna (desk)", L"anna@example.org"}},
    };
    for (const Case& c : cases) {
        service.Deliver(AccountInfoRequest(desktop, desktop, c.contact, c.fallback));
        const std::vector<BCommand> answers = Answers();
        ASSERT_EQ(answers.size(), 1u) << (c.contact ? *c.contact : 0);
        EXPECT_EQ(Read(answers[0]), c.expected) << (c.contact ? *c.contact : 0);
        EXPECT_EQ(answers[0].GetParamU32(BCommand::ParamAnsweredRequest).value, 77u);
        EXPECT_EQ(answers[0].GetParamU32(InterProcessBase::ParamDestination).value, desktop);
    }
    EXPECT_EQ(loop->RunPending(), 0u) << "answered on the link's thread";
}

// Outside a full-client module the contacts are not searched.
TEST_F(IpcBuddyCommandTest, AnotherModuleAnswersTheFallback)
{
    rdhelper::SetModuleType(2);
    EXPECT_EQ(root->GetBuddyDisplayName(100, L"Partner"), L"Partner");
    rdhelper::SetModuleType(1);
    EXPECT_EQ(root->GetBuddyDisplayName(100, L"Partner"), L"Bert");
    root->ClearList();
    EXPECT_EQ(root->GetBuddyDisplayName(100, L""), L"<unknown user>");
}

// The answer goes to the process type the request names, but only back to the process that
// asked: the service's own request names any, another process only itself.
TEST_F(IpcBuddyCommandTest, TheAnswerGoesOnlyBackToTheAsker)
{
    const uint32_t desktop = InterProcessBase::ProcessTypeDesktop;
    const uint32_t external = InterProcessBase::ProcessTypeMonitoringService;
    service.Deliver(AccountInfoRequest({}, external, 100));
    std::vector<BCommand> answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetParamU32(InterProcessBase::ParamDestination).value, external);

    service.Deliver(AccountInfoRequest(desktop, external, 100));
    service.Deliver(AccountInfoRequest(desktop, 0, {}));
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(Logged("Control_BuddyAccountInfo of process type 4 not answered, it names process type 16"), 1);

    // Without a process type the answer reaches no process.
    service.Deliver(AccountInfoRequest({}, 0, {}));
    EXPECT_TRUE(Answers().empty());
}

} // namespace
} // namespace ipcbuddycommandhandlertest
