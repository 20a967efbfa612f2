// The main window's status line: the computer's connection status until an outgoing connection's
// first line, that connection's lines from then on.
#include "ui/MainWindowController.h"

#include <gtest/gtest.h>

#include <vector>

namespace rdgui {
namespace {

class StatusView : public IMainWindowView {
public:
    std::vector<std::wstring> lines;

    void SetIdText(const std::wstring&) override {}
    void SetPasswordText(const std::wstring&) override {}
    void SetStatusText(const std::wstring& text) override { lines.push_back(text); }
    void SetConnectHandler(ConnectHandler) override {}
    void Show() override {}
    void BringToFront() override {}
    void Miniaturize() override {}
    void Deminiaturize() override {}
    bool IsVisible() const override { return true; }
    int32_t WindowNumber() const override { return 1; }
};

TEST(MainWindowControllerTest, AConnectionsLinesKeepTheStatusLineFromTheFirstOn)
{
    const auto view = std::make_shared<StatusView>();
    MainWindowController controller(view);
    controller.SetConnectionStatus(L"Ready");
    controller.SetConnectionStatus(L"Connecting");
    controller.SetStatusText(L"Connecting to 123");
    controller.SetConnectionStatus(L"Ready");
    controller.SetStatusText(L"The partner did not accept the password.");
    EXPECT_EQ(view->lines, (std::vector<std::wstring>{L"Ready", L"Connecting", L"Connecting to 123",
                                                      L"The partner did not accept the password."}));
}

} // namespace
} // namespace rdgui
