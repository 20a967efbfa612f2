// The quick-access question between a desktop process that runs an incoming login and the GUI that
// asks its user, through the network side's IPC server: the question goes to mask 2, the GUI's
// answer to mask 4, and it reaches the waiting login as the answer to its request.
#include "core/BCommand.h"
#include "gui/shell/QuickAccessMessageBoxCommandHandler.h"
#include "ipc/InterProcessBase.h"
#include "network/CInterProcessNetwork.h"
#include "network/CTerminalServer.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformationManager.h"
#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"
#include "settings/Settings.h"
#include "support/Eventually.h"
#include "support/RecordingLocalProcess.h"
#include "support/RecordingMessageBox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace quickaccessroutingtest {
namespace {

using rdhelper::BCommand;
using rdshared::AskForConfirmationServer;
using rdshared::IMessageBox;
using rdtest::RecordingLocalProcess;

constexpr uint32_t kGui = 2;
constexpr uint32_t kDesktop = 4;

// The user presses the given button as soon as the box is shown.
class PressedBox : public rdtest::RecordingMessageBox {
public:
    explicit PressedBox(MessageBoxButton button) : RecordingMessageBox(0, 0), m_button(button) {}
    void ShowModalAsync(ResultCallback callback) override { callback(m_button, false); }

private:
    MessageBoxButton m_button;
};

class QuickAccessRoutingTest : public testing::Test {
protected:
    QuickAccessRoutingTest()
    {
        settings->SetProperty(rdhelper::Settings::kIPCPortService, int32_t(0), false, rdhelper::ChangedByLogic);
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::CTerminalServer::SetInstance(terminal);
        rdnetwork::RDSessionInformationManager::CreateInstance();
        rdnetwork::InterProcessNetworkInstance.Set(server);
        server->Start(rdnetwork::kNetworkModeStandAlone);
    }
    ~QuickAccessRoutingTest() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        server->Stop();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::RDSessionInformationManager::GetInstance()->Shutdown();
        rdnetwork::CTerminalServer::SetInstance(nullptr);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdnetwork::CTerminalServer> terminal =
        std::make_shared<rdnetwork::CTerminalServer>([] { return int64_t(-1); });
    std::shared_ptr<rdnetwork::CInterProcessNetwork> server = std::make_shared<rdnetwork::CInterProcessNetwork>();
};

TEST_F(QuickAccessRoutingTest, TheQuestionGoesToTheGuiAndItsAnswerBackToTheDesktopProcess)
{
    RecordingLocalProcess gui(kGui);
    RecordingLocalProcess desktop(kDesktop);
    ASSERT_TRUE(gui.Connect(server->GetPort()));
    ASSERT_TRUE(desktop.Connect(server->GetPort()));
    ASSERT_TRUE(rdtest::Eventually([&] { return (desktop.GetLink()->GetDestinationMask(true) & kGui) != 0; }));
    rdshared::InterProcessSharedInstance.Set(desktop.GetLink());

    const auto ask = [] {
        rdshared::AskForConfirmationConfig::Fields fields;
        fields.TitleText = L"Remote control request from Paula";
        fields.NearbyText = L"secret";
        return std::async(std::launch::async, [fields] {
            return AskForConfirmationServer::ExecuteQuickAccessMsgBox(rdshared::AskForConfirmationConfig(fields), 0);
        });
    };
    const auto answerWith = [&](std::size_t questions, IMessageBox::MessageBoxButton button) {
        ASSERT_TRUE(gui.WaitForCommands(questions));
        const RecordingLocalProcess::Received question = gui.ReceivedCommands().at(questions - 1);
        EXPECT_EQ(question.mask, kGui);
        EXPECT_EQ(question.command.GetType(), AskForConfirmationServer::ControlQuickAccessMsgBox);
        rdgui::QuickAccessMessageBoxCommandHandler handler(
            gui.GetLink(), [] { return 0u; }, [button] { return std::make_shared<PressedBox>(button); });
        EXPECT_TRUE(handler.HandleControlQuickAccessMsgBox(question.command));
    };
    const auto settled = [&desktop](std::future<uint32_t>& answer) {
        const bool ready = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!ready)
            desktop.Disconnect(); // ends the wait, so that the test fails instead of hanging
        return ready;
    };

    auto accepted = ask();
    answerWith(1, IMessageBox::DefaultButton);
    ASSERT_TRUE(settled(accepted));
    EXPECT_EQ(accepted.get(), AskForConfirmationServer::AnswerAccepted);

    auto refused = ask();
    answerWith(2, IMessageBox::AlternateButton);
    ASSERT_TRUE(settled(refused));
    EXPECT_EQ(refused.get(), AskForConfirmationServer::AnswerRefused);
    EXPECT_TRUE(desktop.ReceivedCommands().empty()) << "the answers reached their requests, not the dispatcher";
}

} // namespace
} // namespace quickaccessroutingtest
