// The stand-alone program on an X display of its own against the fake master, which also keeps
// the program's keep-alive channel: a message the program asks for at start goes out through its
// network side to the master, each of the master's two answers (messages to show now) appears as
// a window of its own with the message's buttons, and the button that keys press on each window
// is reported in the program's log.
// The channel must be on the keep-alive port, so all of it runs in a network namespace of its own.
#include "core/BCommand.h"
#include "gui/shell/CButtonPropertiesType.h"
#include "gui/shell/CMessageLayer.h"
#include "support/BuddyCommands.h"
#include "support/Eventually.h"
#include "support/FakeMasterProcess.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_README_PATH)

namespace servermessagetest {
namespace {

namespace fs = std::filesystem;
using rdgui::CMessageLayer;
using Button = rdhelper::CButtonPropertiesType::ButtonProperties;

constexpr const char* kTitle = "Notice from the servers";
constexpr const char* kSecondTitle = "Second notice";

// The program's log lines that tell how the messages went, for a failure's text.
std::string MessageLines(const rdtest::ProgramProcess& program)
{
    std::string lines;
    for (const std::string& line : program.LogLines())
        for (const char* part : {"MessageLayer", "master message", "KeepAlive-Connection", "SendBCommandToMaster", "ReceivedCmdBuddy",
                                 "CMessageBoxImpl"})
            if (line.find(part) != std::string::npos) {
                lines += line + "\n";
                break;
            }
    return lines;
}

std::string FileText(const fs::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// xdotool on the display; its standard output, and whether it succeeded.
struct ToolRun {
    bool ok = false;
    std::string output;
};

ToolRun Xdotool(const std::string& display, const std::string& arguments)
{
    const std::string line = "DISPLAY=" + display + " xdotool " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return {};
    ToolRun run;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.output += buffer;
    const int status = ::pclose(pipe);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The window's id while one of that name is mapped; empty otherwise.
std::string WindowNamed(const std::string& display, const std::string& name)
{
    const ToolRun run = Xdotool(display, "search --onlyvisible --name '" + name + "'");
    if (!run.ok)
        return {};
    return run.output.substr(0, run.output.find('\n'));
}

// A message the master sends back: to be shown now, with two buttons.
rdhelper::BCommand MessageToShow(uint32_t id, const std::wstring& title)
{
    rdhelper::BCommand message(CMessageLayer::kRequestType, rdhelper::BCommand::ClassAccount);
    message.SetParamU32(CMessageLayer::kParamMessageId, id);
    message.SetParamU32(CMessageLayer::kParamMode, CMessageLayer::kModeDisplay);
    message.SetParamU32(CMessageLayer::kParamDisplayType, rdgui::MessageParameters::MessageBox);
    message.SetParamString(CMessageLayer::kParamTitle, title);
    message.SetParamString(CMessageLayer::kParamText, L"Your ID is @@id@@.\\nHave a good day.");
    const std::vector<Button> buttons = {
        Button{1, 0, rdhelper::CButtonPropertiesType::ActionClose, 0, L"Fine", L""},
        Button{3, 0, rdhelper::CButtonPropertiesType::ActionLater, 0, L"Later", L""},
    };
    message.AddParamVector(CMessageLayer::kParamButtons, buttons, rdhelper::CButtonPropertiesType::Encode);
    return message;
}

void ShowsTheMessageAndReportsThePress(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    const rdtest::XvfbServer display;
    if (!display.Available())
        GTEST_SKIP() << display.Problem();
    const rdtest::ScratchFolder scratch;
    const auto messageFile = [&](uint32_t id, const std::wstring& title) {
        const fs::path file = scratch.Path() / ("message-" + std::to_string(id));
        const rdtest::BuddyBytes wire = rdtest::WireForm(MessageToShow(id, title));
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wire.data()),
                                                    std::streamsize(wire.size()));
        return std::to_string(id) + ":" + file.string();
    };
    const fs::path requests = scratch.Path() / "requests";
    rdtest::FakeMasterProcess master(RD_FAKE_MASTER_PATH, {"--keep-alive-port", "5938", "--uploaded-key-checksum",
                                                           "--message", messageFile(1, L"Notice from the servers"),
                                                           "--message", messageFile(34, L"Second notice"),
                                                           "--request-log", requests.string()});

    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramProcess::Options options;
    options.display = display.Name();
    // A shown window makes Qt open the session bus, whose library keeps memory until the end:
    // the tests' suppression file names it.
    options.environment.push_back("LSAN_OPTIONS=suppressions=" +
                                  (fs::path(RD_README_PATH).parent_path() / "tests" / "lsan.supp").string() +
                                  ":print_suppressions=0");
    rdtest::ProgramProcess program(RD_PROGRAM_PATH, home.Path(),
                                   {"-Gatewayname", "127.0.0.1", "-MasterPort", std::to_string(master.Port()),
                                    "-UseTestMasterKeys", "YES", "-AllowedConnectionProtocols", "8",
                                    "-ConnectionProtocol", "8", "-Is_Logged_In", "YES"},
                                   options);

    // The start-up's requests went through the network side and the keep-alive channel to the master.
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const std::string asked = FileText(requests);
            return asked.find("message request 1\n") != std::string::npos &&
                   asked.find("message request 34\n") != std::string::npos;
        },
        rdtest::ProgramProcess::kWaitLimit))
        << FileText(requests) << program.Output() << MessageLines(program);

    // Each answer shows as a window of its own, titled with the message's title. Both are waited
    // for first: a window that appears takes the keyboard focus.
    std::string window;
    std::string second;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            window = WindowNamed(display.Name(), kTitle);
            second = WindowNamed(display.Name(), kSecondTitle);
            return !window.empty() && !second.empty();
        },
        rdtest::ProgramProcess::kWaitLimit))
        << program.Output() << MessageLines(program);

    // Return presses the default button ("Fine", action 2); the window goes.
    ASSERT_TRUE(Xdotool(display.Name(), "windowfocus --sync " + window).ok);
    ASSERT_TRUE(Xdotool(display.Name(), "key --clearmodifiers Return").ok);
    EXPECT_TRUE(program.WaitForLog("MessageLayer: message 1: button 0 pressed")) << program.Output();
    EXPECT_TRUE(rdtest::Eventually([&] { return WindowNamed(display.Name(), kTitle).empty(); },
                                   rdtest::ProgramProcess::kWaitLimit));

    // The other message's second button ("Later", the alternate one) is a Tab away from the
    // default one; the space bar presses it.
    ASSERT_TRUE(Xdotool(display.Name(), "windowfocus --sync " + second).ok);
    ASSERT_TRUE(Xdotool(display.Name(), "key --clearmodifiers Tab space").ok);
    EXPECT_TRUE(program.WaitForLog("MessageLayer: message 34: button 1 pressed")) << program.Output();
    EXPECT_TRUE(rdtest::Eventually([&] { return WindowNamed(display.Name(), kSecondTitle).empty(); },
                                   rdtest::ProgramProcess::kWaitLimit));

    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
}

TEST(ServerMessageTest, AMessageAskedForAtStartIsShownAndItsPressedButtonReported)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(ShowsTheMessageAndReportsThePress);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

} // namespace
} // namespace servermessagetest

#endif
