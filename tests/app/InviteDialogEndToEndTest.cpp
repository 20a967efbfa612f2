// The invite dialog as a person reaches it in the built program: Invite to Remote Control… of the
// application's menu opens it with the composed invitation, the person types a recipient that tries
// to add a blind copy and presses Return, and the mail program (a recording xdg-open first on the
// program's PATH, which opens nothing) gets one mailto link whose recipient, subject and text are
// all encoded, without the fixed session password.
#include "app/MainWindowAtDisplay.h"
#include "core/PercentEncoding.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#if defined(RD_PROGRAM_PATH)

namespace invitedialogendtoendtest {
namespace {

using rdtest::ProgramProcess;

constexpr const char* kFixedPassword = "invite 4711";

void ChooseFromContextMenu(const std::string& display, const std::vector<std::string>& keys)
{
    const std::string title = std::string("^") + rdtest::MainWindowAtDisplay::kTitle + "$";
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "%1"},
                                   display),
              0);
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--name", title, "mousemove", "--window", "%1", "--sync",
                                    "40", "20", "click", "3", "mousemove", "790", "590"},
                                   display),
              0);
    for (const std::string& key : keys)
        ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.3", "key", key}, display), 0) << key;
}

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(InviteDialogEndToEndTest, TheMenusInvitationReachesTheMailProgramAsOneEncodedLink)
{
    rdtest::XvfbServer display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    // The program runs as a user of its own: the opener and its record lie where that user reaches.
    const std::filesystem::path opener = home.Path() / "opener";
    std::filesystem::create_directories(opener);
    std::filesystem::permissions(opener, std::filesystem::perms::all);
    const std::filesystem::path recorded = opener / "links";
    std::ofstream(opener / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << recorded.string() << "\"\n";
    std::filesystem::permissions(opener / "xdg-open", std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_read |
                                                        std::filesystem::perms::others_exec);
    rdtest::WriteFixedSessionPassword(home.Path(), rdhelper::Utf8ToWString(kFixedPassword), ProgramProcess::UserOf({}));

    ProgramProcess::Options options;
    options.display = display.Name();
    options.environment = {"QT_QPA_PLATFORM=xcb", "PATH=" + opener.string() + ":/usr/bin:/bin"};
    ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-IPC_Port_Service", "0"}, options);
    ASSERT_TRUE(program.WaitForLog("AppDelegate: finished launching")) << program.Output();
    ASSERT_TRUE(rdtest::MainWindowAtDisplay::Shown(display.Name())) << program.Output();

    // The application menu; from its first item (About) up past Quit and Tell a Friend.
    ASSERT_NO_FATAL_FAILURE(ChooseFromContextMenu(display.Name(), {"Down", "Down", "Right", "Up", "Up", "Up", "Return"}));
    const std::string title = "^" + rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_MAILTO_CAPTION_PARTNER")) + "$";
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", title}, display.Name()) == 0; },
        ProgramProcess::kWaitLimit))
        << program.Output();

    // The recipients' field is the dialog's first; Return presses its default button, Send.
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "search", "--onlyvisible", "--name", title, "windowfocus", "--sync", "%1",
                                    "mousemove", "--window", "%1", "--sync", "120", "22", "click", "1"},
                                   display.Name()),
              0);
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.3", "type", "--delay", "40", "a@b?bcc=c@d"}, display.Name()), 0);
    ASSERT_EQ(rdtest::RunOnDisplay({"xdotool", "sleep", "0.3", "key", "Return"}, display.Name()), 0);

    ASSERT_TRUE(rdtest::Eventually([&] { return ReadFile(recorded).find('\n') != std::string::npos; },
                                   ProgramProcess::kWaitLimit))
        << program.Output();
    const std::string links = ReadFile(recorded);
    ASSERT_EQ(links.find('\n'), links.size() - 1) << "one link as one argument: " << links;
    const std::string link = links.substr(0, links.size() - 1);
    const std::string subject =
        rdhelper::PercentEncode(rdhelper::WStringToUtf8(GetLocalizedWString(L"IDS_INVITATION_SUBJECT_REMOTE_CONTROL")));
    EXPECT_EQ(link.rfind("mailto:a@b%3Fbcc=c@d?subject=", 0), 0u) << link;
    // The dialog's text field keeps its line breaks as line feeds; the user's name stands in the text.
    EXPECT_NE(link.find("?subject=" + subject + "&body=Hello,%0A%0A"), std::string::npos) << link;
    EXPECT_EQ(link.find("Hello,%0A%0A%20would"), std::string::npos) << link;
    EXPECT_EQ(link.find("&bcc=c@d"), std::string::npos) << link;
    EXPECT_EQ(link.substr(link.size() - 9), "&cc=&bcc=") << link;
    EXPECT_EQ(link.find("@@"), std::string::npos) << "every placeholder filled: " << link;
    EXPECT_EQ(link.find("4711"), std::string::npos) << "no session password: " << link;

    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
    for (const std::string& line : program.LogLines())
        EXPECT_EQ(line.find(kFixedPassword), std::string::npos) << line;
}

} // namespace
} // namespace invitedialogendtoendtest

#endif
