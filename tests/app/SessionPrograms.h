// Two or more built programs as partners in one test: each in a home of its own with a seat that
// names the program's user as the console's (so that incoming sessions reach that user's GUI), its
// IPC server on a port the system picks, and a recording stand-in of its GUI linked over loopback.
#pragma once

#include "app/ProgramRun.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace rdtest {

// The lines of a stand-in's record that hold the text.
inline std::vector<std::string> RecordLines(const std::filesystem::path& record, const std::string& text)
{
    std::vector<std::string> found;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

inline bool RecordShows(const std::filesystem::path& record, const std::string& text)
{
    return Eventually([&] { return !RecordLines(record, text).empty(); }, ProgramProcess::kWaitLimit);
}

// "252=N" of a record line.
inline std::string SessionOfRecordLine(const std::string& line)
{
    const auto at = line.find(" 252=");
    return at == std::string::npos ? std::string() : line.substr(at + 5, line.find(' ', at + 5) - at - 5);
}

class SessionProgram {
public:
    // The user the programs run as, whom the seat names as the console's.
    static uid_t User() { return ::geteuid() == 0 ? ProgramProcess::kNobody : ::geteuid(); }

    explicit SessionProgram(const std::vector<std::string>& arguments) : SessionProgram(arguments, {}) {}
    // `prepare` lays out what the program finds in its home (settings, files) before it starts.
    // With a display, the desktop process that the program starts shows it; the program's own
    // interface stays offscreen so that it draws nothing there, unless its windows are asked for.
    // Without the desktop program, the program runs from a copy that has none beside it. The
    // environment's variables (NAME=VALUE) are added to the program's. Without a display, the
    // desktop process the program starts ends at once, so that a stand-in of the interface takes
    // incoming sessions alone, unless the real one is asked for (`desktopWithoutScreen`).
    SessionProgram(const std::vector<std::string>& arguments,
                   const std::function<void(const std::filesystem::path& home)>& prepare, std::string display = {},
                   bool windowsOnDisplay = false, bool withoutDesktopProgram = false,
                   std::vector<std::string> environment = {}, bool desktopWithoutScreen = false)
        : m_home(ProgramProcess::HomeParent()), m_display(std::move(display)), m_windowsOnDisplay(windowsOnDisplay),
          m_withoutDesktopProgram(withoutDesktopProgram), m_desktopWithoutScreen(desktopWithoutScreen),
          m_environment(std::move(environment))
    {
        if (prepare)
            prepare(m_home.Path());
        Start(arguments);
    }
    // The program once more in the same home, after the run before has ended.
    void StartAgain(const std::vector<std::string>& arguments)
    {
        m_program.reset();
        Start(arguments);
    }

    ProgramProcess& Program() { return *m_program; }
    ProgramProcess& Gui() { return *m_gui; }
    const std::filesystem::path& Home() const { return m_home.Path(); }
    std::filesystem::path Record() const { return m_home.Path() / "gui.txt"; }
    std::string Log() const { return FileText(m_program->LogFile()); }

    // Waits for the IPC server and links the recording GUI stand-in; false when either failed.
    bool StartRecordingGui(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.end(), {"--record", Record().string()});
        return StartGui(arguments) && RecordShows(Record(), "initialised type=2") &&
               m_program->WaitForLog("of type 2 in OS session");
    }
    // A GUI stand-in that asks for a session to the partner text, prints the answer and records on.
    bool StartConnectingGui(const std::string& partner, std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.end(), {"--connect", partner, "--record", Record().string()});
        return StartGui(arguments);
    }
    // Another GUI-side program in the stand-in's place, with the port and the record added; it
    // reads the file given as its standard input.
    bool StartGuiProgram(const std::string& path, std::vector<std::string> arguments,
                         const std::filesystem::path& standardInput = {})
    {
        arguments.insert(arguments.end(), {"--record", Record().string()});
        return StartGui(arguments, path, standardInput);
    }
    // The answer a connecting stand-in recorded; empty until it has one.
    std::string Answer() const
    {
        const std::vector<std::string> lines = RecordLines(Record(), "answer ");
        return lines.empty() ? std::string() : lines.front().substr(7);
    }
    bool WaitForAnswer()
    {
        return Eventually([&] { return !Answer().empty() || !m_gui->Running(); }, ProgramProcess::kWaitLimit) &&
               !Answer().empty();
    }

    // The program ends as a user's session ends it, and its stand-in, which sees the link go, with
    // the status it gives (0, or 1 for a connect request answered other than "Success").
    void StopAndExpectCleanExits(int guiStatus = 0)
    {
        EXPECT_EQ(m_program->Stop(), 0) << m_program->Output();
        EXPECT_EQ(m_program->SanitizerReport(), "");
        if (m_gui) {
            EXPECT_EQ(m_gui->WaitForExit(), guiStatus) << m_gui->Output();
            EXPECT_EQ(m_gui->SanitizerReport(), "");
        }
    }

private:
    void Start(const std::vector<std::string>& arguments)
    {
        ProgramProcess::Options withSeat;
        withSeat.environment = {"RONDELMARK_SYSTEM_ROOT=" + SystemRoot().string()};
        withSeat.environment.insert(withSeat.environment.end(), m_environment.begin(), m_environment.end());
        withSeat.withoutDesktopProgram = m_withoutDesktopProgram;
        withSeat.desktopProgramEndsAtOnce = m_display.empty() && !m_withoutDesktopProgram && !m_desktopWithoutScreen;
        if (!m_display.empty()) {
            withSeat.display = m_display;
            if (!m_windowsOnDisplay)
                withSeat.environment.push_back("QT_QPA_PLATFORM=offscreen");
        }
        std::vector<std::string> words = {"-IPC_Port_Service", "0"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        m_program = std::make_unique<ProgramProcess>(RD_PROGRAM_PATH, m_home.Path(), words, withSeat);
    }

    std::filesystem::path SystemRoot() const
    {
        namespace fs = std::filesystem;
        const fs::path root = m_home.Path() / "system";
        if (fs::exists(root))
            return root;
        fs::create_directories(root / "run/systemd/seats");
        std::ofstream(root / "run/systemd/seats/seat0") << "IS_SEAT0=1\nACTIVE_UID=" << User() << "\n";
        fs::create_directories(root / "etc");
        for (const char* shown : {"proc", "sys", "etc/machine-id"})
            if (fs::exists(fs::path("/") / shown))
                fs::create_symlink(fs::path("/") / shown, root / shown);
        return root;
    }

    bool StartGui(std::vector<std::string> arguments, const std::string& program = RD_IPC_PEER_PATH,
                  const std::filesystem::path& standardInput = {})
    {
        if (!m_program->WaitForLog("local processes connect on 127.0.0.1:") || m_program->IpcPort() == 0)
            return false;
        arguments.insert(arguments.begin(), {"--port", std::to_string(m_program->IpcPort()), "--type", "2"});
        ProgramProcess::Options output;
        output.outputName = "gui-output";
        output.standardInput = standardInput;
        m_gui = std::make_unique<ProgramProcess>(program, m_home.Path(), arguments, output);
        return true;
    }

    ScratchFolder m_home;
    std::string m_display;
    bool m_windowsOnDisplay = false;
    bool m_withoutDesktopProgram = false;
    bool m_desktopWithoutScreen = false;
    std::vector<std::string> m_environment;
    std::unique_ptr<ProgramProcess> m_program;
    std::unique_ptr<ProgramProcess> m_gui;
};

} // namespace rdtest
