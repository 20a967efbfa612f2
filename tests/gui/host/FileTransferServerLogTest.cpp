// The host's file-transfer log: the partner's paths as the consent box shows them (escaped, one to
// a line, six and then "  ..."), the box's buttons and count-down and what each answer gives the
// server thread, and the log window's lines with their time, shown again after a close but left
// minimised, its button's two states, and its controller let go on the main thread.
#include "gui/host/FileTransferServerLog.h"

#include "gui/host/FiletransferLogController.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/FakeDialogViews.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace filetransferserverlogtest {
namespace {

using rdgui::FileTransferServerLog;
using rdshared::IMessageBox;
using Handler = rddatatransceiver::IClassicalFileTransferStatusHandlerServer;

std::wstring Question(const wchar_t* key, const std::wstring& count, const std::wstring& folder, const std::wstring& list)
{
    return (boost::wformat(GetLocalizedWString(key)) % count % folder % list).str();
}

std::size_t Lines(const std::wstring& text) { return std::size_t(std::count(text.begin(), text.end(), L'\n')); }

TEST(FileTransferServerLogText, APartnersPathShowsAsOnePlainLine)
{
    EXPECT_EQ(FileTransferServerLog::ShownText(L"/home/a b/\u00e9t\u00e9.txt"), L"/home/a b/\u00e9t\u00e9.txt");
    EXPECT_EQ(FileTransferServerLog::ShownText(L"a\r\nb\tc"), L"a\\r\\nb\\tc");
    EXPECT_EQ(FileTransferServerLog::ShownText(L"invoice\u202etxt.exe"), L"invoice\\u202etxt.exe");
    EXPECT_EQ(FileTransferServerLog::ShownText(L"\u2066x\u2069\u200f\u061c"), L"\\u2066x\\u2069\\u200f\\u061c");
    EXPECT_EQ(FileTransferServerLog::ShownText(L"z\u200bw\ufeff"), L"z\\u200bw\\ufeff");
    EXPECT_EQ(FileTransferServerLog::ShownText(L"\x1b[2J\x85\u2028\u2029\x7f"), L"\\x1b[2J\\x85\\u2028\\u2029\\x7f");
    // A backslash of the name itself is doubled, so that no name can pass for an escape.
    EXPECT_EQ(FileTransferServerLog::ShownText(L"a\\nb"), L"a\\\\nb");
    EXPECT_EQ(FileTransferServerLog::ShownText(std::wstring(L"x\0y", 3)), L"x\\x00y");
    EXPECT_EQ(FileTransferServerLog::ShownText(std::wstring(5000, L'a')),
              std::wstring(FileTransferServerLog::kMaxShownPath, L'a') + L"...");
}

TEST(FileTransferServerLogText, TheListHoldsSixPathsAndThenAnEllipsis)
{
    const std::vector<std::wstring> six = {L"/a", L"/b\nfake line", L"/c", L"/d", L"/e", L"/f"};
    const std::wstring sixLines = L"  /a\n  /b\\nfake line\n  /c\n  /d\n  /e\n  /f\n";
    EXPECT_EQ(FileTransferServerLog::FileListText(six), sixLines);
    std::vector<std::wstring> seven = six;
    seven.push_back(L"/g");
    EXPECT_EQ(FileTransferServerLog::FileListText(seven), sixLines + L"  ...\n");
    EXPECT_EQ(FileTransferServerLog::FileListText({}), L"");

    // The count is of every path, the folder is shown as the paths are.
    const std::vector<std::string> names = {"a", "b\r\nc", "c", "d", "e", "f", "g", "h"};
    const std::wstring question = FileTransferServerLog::ListQuestion(L"IDS_FT_SERVER_UPLOAD_DENIED", names, L"/srv\n/x");
    EXPECT_EQ(question, Question(L"IDS_FT_SERVER_UPLOAD_DENIED", L"8", L"/srv\\n/x",
                                 L"  a\n  b\\r\\nc\n  c\n  d\n  e\n  f\n  ...\n"));
    EXPECT_EQ(Lines(question), Lines(GetLocalizedWString(L"IDS_FT_SERVER_UPLOAD_DENIED")) + 7);
}

TEST(FileTransferServerLogText, TheWindowsLineIsTheTimeTheTextAndALineEnd)
{
    EXPECT_EQ(FileTransferServerLog::LogLine(L"- Sending /a.", 9, 5, 3), L"09:05:03 - Sending /a.\n");
    EXPECT_EQ(FileTransferServerLog::LogLine(L"- x\ny", 23, 59, 59), L"23:59:59 - x\\ny\n");
}

// The main thread is the test's: questions asked here are modal, as the box's ShowModal runs them.
class FileTransferServerLogTest : public testing::Test {
protected:
    FileTransferServerLogTest() { rdgui::CMainThreadCall::SetLoop(loop); }
    ~FileTransferServerLogTest() override
    {
        loop->RunPending();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    const std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<FileTransferServerLog> log = std::make_shared<FileTransferServerLog>();
};

TEST_F(FileTransferServerLogTest, TheBoxAsksWithAllowDenyAndAllowAllAndCountsDownToDeny)
{
    rdtest::ScopedDialogViews views;
    views->answers = {IMessageBox::DefaultButton, IMessageBox::AlternateButton, IMessageBox::OtherButton,
                      IMessageBox::NoButton, IMessageBox::MiscellaneousButton};
    const std::vector<int> expected = {Handler::AnswerAllow, Handler::AnswerRefuse, Handler::AnswerAllowAll,
                                       Handler::AnswerRefuse, Handler::AnswerRefuse};
    for (const int answer : expected)
        EXPECT_EQ(log->ConfirmSendFiles({"report.pdf"}, L"/home/host"), answer);

    ASSERT_EQ(views->boxes.size(), expected.size());
    const rdtest::ShownBox& box = views->boxes.front();
    EXPECT_EQ(box.title, GetLocalizedWString(L"IDS_CONFIRMATION"));
    EXPECT_EQ(box.message, Question(L"IDS_FT_SERVER_DOWNLOAD_DENIED", L"1", L"/home/host", L"  report.pdf\n"));
    EXPECT_EQ(box.buttons, (std::map<int, std::wstring>{{0, GetLocalizedWString(L"IDS_FT_ALLOW")},
                                                        {1, GetLocalizedWString(L"IDS_DENY")},
                                                        {2, GetLocalizedWString(L"IDS_FT_ALLOWALL")}}));
    EXPECT_EQ(box.timer, (std::pair<uint32_t, int>{8, IMessageBox::AlternateButton}));
    EXPECT_EQ(box.focus, IMessageBox::NoButton) << "a partner's question takes no keys";
}

TEST_F(FileTransferServerLogTest, EachQuestionNamesItsOperationWithItsOwnArguments)
{
    rdtest::ScopedDialogViews views;
    views->answers.assign(5, IMessageBox::DefaultButton);
    EXPECT_EQ(log->ConfirmReceiveFiles({"in\u202e.txt"}, L"/dst"), Handler::AnswerAllow);
    EXPECT_EQ(log->ConfirmDelete({"old", "older"}, L"/d"), Handler::AnswerAllow);
    EXPECT_EQ(log->ConfirmRename(L"/a\r", L"/b"), Handler::AnswerAllow);
    EXPECT_EQ(log->ConfirmNewFolder(L"/n\n"), Handler::AnswerAllow);
    EXPECT_EQ(log->ConfirmSession(), Handler::AnswerAllow);
    std::vector<std::wstring> messages;
    for (const auto& box : views->boxes)
        messages.push_back(box.message);
    EXPECT_EQ(messages,
              (std::vector<std::wstring>{
                  Question(L"IDS_FT_SERVER_UPLOAD_DENIED", L"1", L"/dst", L"  in\\u202e.txt\n"),
                  Question(L"IDS_FT_SERVER_DELETE_DENIED", L"2", L"/d", L"  old\n  older\n"),
                  (boost::wformat(GetLocalizedWString(L"IDS_FT_SERVER_RENAME_DENIED")) % L"/a\\r" % L"/b").str(),
                  (boost::wformat(GetLocalizedWString(L"IDS_FT_SERVER_NEW_FOLDER_DENIED")) % L"/n\\n").str(),
                  GetLocalizedWString(L"IDS_FT_SERVER_SESSION_DENIED")}));
}

TEST_F(FileTransferServerLogTest, TheServerThreadWaitsForTheAnswerAndABoxThatCannotShowDenies)
{
    EXPECT_EQ(log->ConfirmNewFolder(L"/x"), Handler::AnswerRefuse) << "no dialog views";
    rdtest::ScopedDialogViews views;
    views->onShown = [](rdtest::ShownBox& box) { box.result(IMessageBox::OtherButton, false); };
    int answer = 0;
    std::thread([&] { answer = log->ConfirmReceiveFiles({"a"}, L"/in"); }).join();
    EXPECT_EQ(answer, Handler::AnswerAllowAll);
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_FALSE(views->boxes.front().modal);

    rdgui::CMainThreadCall::SetLoop(nullptr);
    std::thread([&] { answer = log->ConfirmReceiveFiles({"a"}, L"/in"); }).join();
    EXPECT_EQ(answer, Handler::AnswerRefuse) << "no main thread to show it";
    EXPECT_EQ(views->boxes.size(), 1u);
}

// The window as the controller drives it, its state kept apart so that the test sees it after the
// controller has taken the view.
struct WindowState {
    std::vector<std::wstring> lines;
    int shows = 0;
    bool visible = false;
    bool minimized = false;
    int closes = 0;
    std::wstring buttonTitle;
    std::chrono::milliseconds interval{0};
    std::thread::id releasedOn;
};

class FakeLogWindow : public rdgui::IFiletransferLogWindowView {
public:
    explicit FakeLogWindow(std::shared_ptr<WindowState> state) : m_state(std::move(state)) {}
    ~FakeLogWindow() override { m_state->releasedOn = std::this_thread::get_id(); }
    void ShowWindow() override
    {
        ++m_state->shows;
        m_state->visible = true;
    }
    bool IsVisible() const override { return m_state->visible; }
    bool IsMinimized() const override { return m_state->minimized; }
    void Minimize() override { m_state->minimized = true; }
    void Close() override
    {
        ++m_state->closes;
        m_state->visible = false;
    }
    void AppendText(const std::wstring& text) override { m_state->lines.push_back(text); }
    void SetButtonTitle(const std::wstring& title) override { m_state->buttonTitle = title; }
    void StartTimer(std::chrono::milliseconds interval) override { m_state->interval = interval; }

private:
    const std::shared_ptr<WindowState> m_state;
};

class FakeLogWindows : public rdgui::IFiletransferLogWindowFactory {
public:
    std::unique_ptr<rdgui::IFiletransferLogWindowView>
    CreateView(const std::weak_ptr<rdgui::FiletransferLogController>&) override
    {
        ++made;
        return std::make_unique<FakeLogWindow>(state);
    }
    const std::shared_ptr<WindowState> state = std::make_shared<WindowState>();
    int made = 0;
};

class FileTransferServerLogWindowTest : public FileTransferServerLogTest {
protected:
    FileTransferServerLogWindowTest() { rdgui::IFiletransferLogWindowFactory::Set(windows); }
    ~FileTransferServerLogWindowTest() override { rdgui::IFiletransferLogWindowFactory::Set(nullptr); }

    void FromServerThread(const std::wstring& text)
    {
        std::thread([&] { log->AddLog(text, Handler::LogInformation, 0, L"IDS_FT_SRV_MSG_SEND_FILE"); }).join();
    }

    const std::shared_ptr<FakeLogWindows> windows = std::make_shared<FakeLogWindows>();
};

TEST_F(FileTransferServerLogWindowTest, LinesReachTheWindowOnTheMainThreadInTheirOrderWithTheirTime)
{
    FromServerThread(L"- Sending /first.");
    FromServerThread(L"- Sending /second\u202e.");
    EXPECT_TRUE(windows->state->lines.empty()) << "not on the server thread";
    EXPECT_EQ(windows->made, 0);
    loop->RunPending();
    ASSERT_EQ(windows->state->lines.size(), 2u);
    const std::wregex time(L"^[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");
    EXPECT_TRUE(std::regex_search(windows->state->lines[0], time));
    EXPECT_EQ(windows->state->lines[0].substr(9), L"- Sending /first.\n");
    EXPECT_EQ(windows->state->lines[1].substr(9), L"- Sending /second\\u202e.\n");
    EXPECT_EQ(windows->made, 1);
    EXPECT_EQ(windows->state->shows, 1);
    EXPECT_EQ(windows->state->interval, std::chrono::milliseconds(500));
    EXPECT_EQ(windows->state->buttonTitle, GetLocalizedWString(L"IDS_FT_STOP_FT"));

    // Closed by the person: the next line opens it again; minimised: it stays so.
    windows->state->visible = false;
    FromServerThread(L"- third");
    loop->RunPending();
    EXPECT_EQ(windows->state->shows, 2);
    windows->state->visible = false;
    windows->state->minimized = true;
    FromServerThread(L"- fourth");
    loop->RunPending();
    EXPECT_EQ(windows->state->shows, 2);
    EXPECT_EQ(windows->state->lines.size(), 4u);
    EXPECT_EQ(windows->made, 1);
}

TEST_F(FileTransferServerLogWindowTest, WithNoTransferRunningTheButtonClosesTheWindow)
{
    FromServerThread(L"- A file transfer session has started.");
    loop->RunPending();
    const auto controller = log->LogWindow();
    ASSERT_TRUE(controller);
    controller->OnRefreshTimer();
    EXPECT_EQ(windows->state->buttonTitle, GetLocalizedWString(L"IDS_FT_CLOSETEXT"));
    controller->OnButtonMinimize();
    EXPECT_TRUE(windows->state->minimized);
    controller->OnButtonStop();
    EXPECT_EQ(windows->state->closes, 1);
}

TEST_F(FileTransferServerLogWindowTest, TheWindowIsLetGoOnTheMainThreadWhenTheLogGoesElsewhere)
{
    auto held = log;
    FromServerThread(L"- line");
    loop->RunPending();
    log.reset();
    std::thread([&] { held.reset(); }).join();
    EXPECT_EQ(windows->state->releasedOn, std::thread::id());
    loop->RunPending();
    EXPECT_EQ(windows->state->releasedOn, std::this_thread::get_id());
}

} // namespace
} // namespace filetransferserverlogtest
