// A meeting as the people at three built programs of the full edition hold it: O, P1 and P2 each
// on an Xvfb of its own with its windows there, online through the fake master and a fake router
// that admits joiners as a meeting router does (it challenges each for the meeting's password and
// asks the organizer about the ones that prove it). O starts the meeting from its main window's
// menu, and P1 and P2 join by typing its ID and password into their main windows. Runs inside a
// network namespace of the test's own, as the router listens on the keep-alive port. The meeting's
// video tiles draw with the painter: Mesa's driver, unloaded at the end, leaves memory that
// LeakSanitizer reports from a library it can no longer name. The computers have no sound server,
// so the audio conference that opens at the start keeps a silent microphone.
#pragma once

#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace rdtest {

class MeetingWindowsRun {
public:
    static constexpr const char* kPassword = "Tide-Lantern4";
    static constexpr uint32_t kSalt = 6217;
    enum Side : std::size_t { O = 0, P1 = 1, P2 = 2 };

    // `extra` go to every program after its own arguments.
    explicit MeetingWindowsRun(const std::vector<std::string>& extra = {})
        : m_peers({"--meeting-admission", "1", "--meeting-password", kPassword, "--meeting-salt",
                   std::to_string(kSalt)},
                  {"--meeting-password", kPassword, "--meeting-salt", std::to_string(kSalt), "--meeting-proof-at-router",
                   "1"}),
          m_extra(extra)
    {
    }

    bool Available() const
    {
        for (const XvfbServer& display : m_displays)
            if (!display.Available())
                return false;
        return true;
    }
    std::string Problem() const { return m_displays[0].Problem() + m_displays[1].Problem() + m_displays[2].Problem(); }

    const std::string& Display(Side side) const { return m_displays[side].Name(); }
    SessionProgram& Program(Side side) { return *m_programs[side]; }
    RoutedPeers& Peers() { return m_peers; }

    // Each program online, one after the other (the master numbers them in that order), with its
    // main window shown.
    void StartAll()
    {
        static constexpr const char* kLanPorts[] = {"5940", "5941", "5942"};
        for (const Side side : {O, P1, P2}) {
            std::vector<std::string> arguments = RoutedOnlineArguments(m_peers.master.Port(), kLanPorts[side]);
            arguments.insert(arguments.end(), {"-Module", "Full"});
            arguments.insert(arguments.end(), m_extra.begin(), m_extra.end());
            m_programs[side].emplace(arguments, nullptr, Display(side), true, false,
                                     std::vector<std::string>{"QT_XCB_GL_INTEGRATION=none",
                                                              "PULSE_SERVER=unix:/nonexistent/native"});
            ASSERT_TRUE(RoutedOnline(*m_programs[side])) << Program(side).Program().Output() << Program(side).Log();
            ASSERT_TRUE(MainWindowAtDisplay::Shown(Display(side))) << Program(side).Log();
        }
    }

    // The person at O right-clicks into the main window and takes the menu's last entry, Start a
    // Meeting; the meeting's ID is then in O's log. Empty when none came.
    std::string HostMeeting()
    {
        const std::string title = std::string("^") + MainWindowAtDisplay::kTitle + "$";
        const std::string& display = Display(O);
        EXPECT_EQ(RunOnDisplay({"xdotool", "search", "--sync", "--name", title, "windowfocus", "--sync", "%1"}, display), 0);
        EXPECT_EQ(RunOnDisplay({"xdotool", "search", "--name", title, "mousemove", "--window", "%1", "--sync", "40",
                                "20", "click", "3", "mousemove", "790", "590"},
                               display),
                  0);
        for (const char* key : {"Up", "Return"})
            EXPECT_EQ(RunOnDisplay({"xdotool", "sleep", "0.3", "key", key}, display), 0) << key;
        std::string meeting;
        Eventually(
            [&] {
                std::smatch found;
                const std::string log = Program(O).Log();
                if (std::regex_search(log, found, std::regex("CLoginClient: in the meeting (m[0-9]{2}-[0-9]{3}-[0-9]{3})")))
                    meeting = found[1].str();
                return !meeting.empty();
            },
            ProgramProcess::kWaitLimit);
        return meeting;
    }

    // The person at the side types the meeting's ID and password into the main window.
    void Join(Side side, const std::string& meeting, const std::string& password = kPassword)
    {
        MainWindowAtDisplay::Type(Display(side), meeting, password);
    }

    std::string Logs()
    {
        std::string text;
        for (const Side side : {O, P1, P2})
            if (m_programs[side])
                text += std::string(side == O ? "O" : side == P1 ? "P1" : "P2") + ":\n" + Program(side).Log() +
                        "\n----\n";
        return text + "router:\n" + FileText(m_peers.router.Log());
    }

    // SIGTERM to each program: it ends with 0, nothing from the sanitizers; then the peers.
    void StopAll()
    {
        for (const Side side : {O, P1, P2})
            if (m_programs[side]) {
                EXPECT_EQ(Program(side).Program().Stop(), 0) << Program(side).Program().Output();
                EXPECT_EQ(Program(side).Program().SanitizerReport(), "");
            }
        for (const int status : {m_peers.router.Stop(), m_peers.master.Stop()}) {
            EXPECT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }

private:
    std::array<XvfbServer, 3> m_displays;
    RoutedPeers m_peers;
    std::vector<std::string> m_extra;
    std::array<std::optional<SessionProgram>, 3> m_programs;
};

} // namespace rdtest

#endif
