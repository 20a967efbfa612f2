// The built program's IPC server with the recording stand-ins of a GUI and a desktop process,
// each a process of its own in the program's home (so of the program's user): both link over
// loopback with the full handshake, the program names their type and OS session in its log, and
// it notes them going again.
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#if defined(RD_IPC_PEER_PATH)

namespace localprocesslinktest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kListeningLine = "local processes connect on 127.0.0.1:";

bool RecordHolds(const fs::path& file, const std::string& text)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

rdtest::ProgramProcess RecordingStandIn(const fs::path& home, uint16_t port, int type, const fs::path& record)
{
    rdtest::ProgramProcess::Options options;
    options.outputName = "stand-in-" + std::to_string(type);
    return rdtest::ProgramProcess(RD_IPC_PEER_PATH, home,
                                  {"--port", std::to_string(port), "--type", std::to_string(type), "--record",
                                   record.string()},
                                  options);
}

TEST(LocalProcessLinkTest, TheGuiAndTheDesktopProcessLinkOverLoopback)
{
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-IPC_Port_Service", "0"});
    ASSERT_TRUE(program.WaitForLog(kListeningLine)) << program.Output();
    const uint16_t port = program.IpcPort();
    ASSERT_NE(port, 0);

    const fs::path record = home.Path() / "stand-ins.txt";
    rdtest::ProgramProcess gui = RecordingStandIn(home.Path(), port, 2, record);
    rdtest::ProgramProcess desktop = RecordingStandIn(home.Path(), port, 4, record);
    for (const char* line : {"initialised type=2", "initialised type=4"})
        EXPECT_TRUE(rdtest::Eventually([&] { return RecordHolds(record, line); }, rdtest::ProgramProcess::kWaitLimit))
            << line << "\n" << gui.Output() << desktop.Output();
    EXPECT_TRUE(program.WaitForLog("of type 2 in OS session")) << program.Output();
    EXPECT_TRUE(program.WaitForLog("of type 4 in OS session")) << program.Output();

    EXPECT_EQ(gui.Stop(), 0) << gui.Output();
    EXPECT_TRUE(program.WaitForLog("gone")) << program.Output();
    EXPECT_EQ(desktop.Stop(), 0) << desktop.Output();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
}

// The GUI stand-in's connect request reaches the program's session creation and its answer comes
// back: here the refusal of a partner text that names nobody.
TEST(LocalProcessLinkTest, AConnectRequestOfTheGuiIsAnswered)
{
    rdtest::ScratchFolder home(rdtest::ProgramProcess::HomeParent());
    rdtest::ProgramProcess program(RD_PROGRAM_PATH, home.Path(), {"-IPC_Port_Service", "0"});
    ASSERT_TRUE(program.WaitForLog(kListeningLine)) << program.Output();
    const uint16_t port = program.IpcPort();
    ASSERT_NE(port, 0);

    rdtest::ProgramProcess::Options options;
    options.outputName = "connect";
    rdtest::ProgramProcess gui(RD_IPC_PEER_PATH, home.Path(), {"--port", std::to_string(port), "--connect", "#"},
                               options);
    EXPECT_EQ(gui.WaitForExit(), 1) << gui.Output();
    EXPECT_NE(gui.Output().find("answer=InvalidParameter"), std::string::npos) << gui.Output();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
}

} // namespace
} // namespace localprocesslinktest

#endif
