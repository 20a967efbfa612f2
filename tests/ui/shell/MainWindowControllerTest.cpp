// The main window's status line: the computer's connection status until an outgoing connection's
// first line, that connection's lines from then on, while the status image keeps following the
// computer's status. The chat area slides in and out as the chat logic asks.
#include "ui/shell/MainWindowController.h"

#include <gtest/gtest.h>

#include <vector>

namespace rdgui {
namespace {

// Status text, status images and chat changes all land in one list, so the tests check how they
// interleave and not just their last values. The controller is fed computer statuses and
// connection lines in turn, or chat notifications, and the list is compared as a whole. Colours
// are not recorded.
class StatusView : public IMainWindowView {
public:
    std::vector<std::wstring> lines;

    void SetIdText(const std::wstring&) override {}
    void SetPasswordText(const std::wstring&) override {}
    void SetStatusText(const std::wstring& text) override { lines.push_back(text); }
    // The prefix tells an image name from a status text in the shared list.
    void SetStatusImage(const std::wstring& name) override { lines.push_back(L"image " + name); }
    void SetConnectHandler(ConnectHandler) override {}
    void Show() override {}
    void BringToFront() override {}
    void Miniaturize() override {}
    void Deminiaturize() override {}
    bool IsVisible() const override { return true; }
    int32_t WindowNumber() const override { return 1; }
    bool ChatViewShown() const override { return chatShown; }
    // The flag is updated along with the list because ChatViewShown answers from it, so the
    // controller sees the result of its own earlier request.
    void SetChatShown(bool shown) override
    {
        chatShown = shown;
        lines.push_back(shown ? L"chat shown" : L"chat hidden");
    }
    bool chatShown = false;
};

TEST(MainWindowControllerTest, AConnectionsLinesKeepTheStatusTextFromTheFirstOn)
{
    const auto view = std::make_shared<StatusView>();
    MainWindowController controller(view);
    const auto status = [&](const wchar_t* state, const wchar_t* text) {
        controller.ComplexStatusChanged(std::vector<std::wstring>{state, text});
    };
    status(L"0", L"Ready");
    status(L"1", L"Connecting");
    controller.SetStatusText(L"Connecting to 123");
    // This status comes after the connection's first line, so it adds only the green image. Its
    // "Ready" must not replace "Connecting to 123", while the earlier "Connecting" status still
    // changed both text and image.
    status(L"0", L"Ready");
    controller.SetStatusText(L"The partner did not accept the password.");
    EXPECT_EQ(view->lines,
              (std::vector<std::wstring>{L"Ready", L"image connection_state_green", L"Connecting",
                                         L"image connection_state_yellow", L"Connecting to 123",
                                         L"image connection_state_green", L"The partner did not accept the password."}));
}

TEST(MainWindowControllerTest, TheChatAreaShowsAndHidesAsTheChatLogicAsks)
{
    const auto view = std::make_shared<StatusView>();
    MainWindowController controller(view);
    controller.PostNotification(IMainWindowController::kEnableChat, {}, {});
    EXPECT_TRUE(view->chatShown);
    controller.PostNotification(IMainWindowController::kDisableChat, {}, {});
    // One entry per request, in order: neither notification may switch the chat area twice.
    EXPECT_EQ(view->lines, (std::vector<std::wstring>{L"chat shown", L"chat hidden"}));
}

} // namespace
} // namespace rdgui
