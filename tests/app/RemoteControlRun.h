// Remote control between two built programs, as the window end-to-end tests run it: A, the
// quick-support edition, on the X display P, and B, the full edition, with its windows on S, both
// online through the fake master and router on loopback, from both online to the session started
// by B's window and its end; and the screen helpers those tests share.
#pragma once

#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace rdtest {

// The last line a process wrote to the log it shares.
template <class Process>
inline void ExpectLastLine(const Process& process, const std::string& text)
{
    const std::vector<std::string> own = OwnLines(process);
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own.back().find(text), std::string::npos) << own.back();
}

// The two programs and their peers, from both online to the session started by B's window.
class RemoteControlRun {
public:
    static constexpr uint32_t kIdB = 300000787;
    static constexpr uint32_t kIcB = 55667797;

    RemoteControlRun(const XvfbServer& p, const XvfbServer& s, std::string password)
        : m_password(std::move(password)),
          m_peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)}),
          m_a(Joined(RoutedOnlineArguments(m_peers.master.Port(), "5940"), {"-Module", "OV"}),
              [password = m_password](const std::filesystem::path& home) {
                  WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(password), SessionProgram::User());
              },
              p.Name()),
          m_b(Joined(RoutedOnlineArguments(m_peers.master.Port(), "5941"),
                     {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB)}),
              nullptr, s.Name(), true),
          m_s(s.Name())
    {
    }

    // Both online, B's main window shown, and A's ID and password typed into it.
    void Connect()
    {
        ASSERT_TRUE(RoutedOnline(m_a)) << A().Output() << m_a.Log();
        m_idA = A().ComputerId();
        ASSERT_TRUE(A().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << m_a.Log();
        ASSERT_TRUE(Eventually(
            [&] { return B().Output().find("rondelmark: online") != std::string::npos; }, ProgramProcess::kWaitLimit))
            << B().Output() << m_b.Log();
        ASSERT_TRUE(Window::Shown(m_s)) << m_b.Log();
        ASSERT_NO_FATAL_FAILURE(Window::Type(m_s, std::to_string(m_idA), m_password));
    }

    // A's desktop process logged B in, both sides hold the session, and B decoded P's first
    // frame, all of the screen, as the desktop process did; that frame is `first`.
    void ExpectStarted(std::optional<SentFrame>& first)
    {
        ASSERT_NO_FATAL_FAILURE(WaitForStartedDesktop(A(), m_desktop));
        ASSERT_NO_FATAL_FAILURE(ExpectLoggedInBySrp(*m_desktop));
        EXPECT_TRUE(A().WaitForLog("SessionManagerServer: new server session, sessionID = ")) << m_a.Log();
        EXPECT_EQ(TerminalLines(A(), PartnerOfA(), 2),
                  (std::vector<std::string>{"rondelmark: " + PartnerOfA() + " connects",
                                            "rondelmark: " + PartnerOfA() + " logged in"}))
            << A().Output();
        ASSERT_TRUE(B().WaitForLog("SessionManagerClient: session ")) << m_b.Log();
        m_session = TextAfter(B().LogLines(), "SessionManagerClient: session ").value_or("");
        ASSERT_NE(m_session.find(" started"), std::string::npos) << m_b.Log();
        m_session = m_session.substr(0, m_session.find(' '));
        ASSERT_NO_FATAL_FAILURE(WaitForSentFrame(A(), B(), *m_desktop, 1, first));
        ExpectWholeFirstFrame(*first, *m_desktop);
        const std::string decoded = DecodedFrameLine(B().LogLines(), 1);
        EXPECT_EQ(DecodedFrameLine(OwnLines(*m_desktop), 1), decoded) << Logs();
        EXPECT_NE(decoded.find(": " + std::to_string(ScreenPicture::kWidth) + "x" +
                               std::to_string(ScreenPicture::kHeight) + " crc32="),
                  std::string::npos)
            << decoded;
    }

    // A's desktop process logged B in and B holds the session, whatever P's screen shows.
    void ExpectSessionUp()
    {
        ASSERT_NO_FATAL_FAILURE(WaitForStartedDesktop(A(), m_desktop));
        ASSERT_TRUE(B().WaitForLog("SessionManagerClient: session ")) << m_b.Log();
        m_session = TextAfter(B().LogLines(), "SessionManagerClient: session ").value_or("");
        m_session = m_session.substr(0, m_session.find(' '));
    }

    // The session has ended on both sides, and with it A's desktop process.
    void ExpectEnded()
    {
        EXPECT_EQ(TerminalLines(A(), PartnerOfA(), 3, 2),
                  std::vector<std::string>{"rondelmark: " + PartnerOfA() + " left"})
            << A().Output();
        EXPECT_TRUE(A().WaitForLog("SessionManagerServer: session ")) << m_a.Log();
        EXPECT_TRUE(B().WaitForLog("SessionManagerClient: session " + m_session + " ended")) << m_b.Log();
        ASSERT_TRUE(m_desktop);
        EXPECT_TRUE(m_desktop->WaitForExit()) << m_a.Log();
        ExpectLastLine(*m_desktop, "rondelmark-desktop: shutting down");
    }

    // SIGTERM to one program: it ends with 0, its log in order.
    void StopB()
    {
        EXPECT_EQ(B().Stop(), 0) << B().Output();
        EXPECT_EQ(B().SanitizerReport(), "");
        ExpectLastLine(B(), "rondelmark: shutting down");
    }
    void StopA()
    {
        EXPECT_EQ(A().Stop(), 0) << A().Output();
        EXPECT_EQ(A().SanitizerReport(), "");
        ExpectLastLine(A(), "rondelmark: shutting down");
    }

    // Once a frame after the first has carried the tile: how the desktop process coded each tile
    // of the screen as it stands, every frame sent so far over the ones before.
    bool WaitForTileSent(unsigned short tile, SentFrame& screen)
    {
        return Eventually(
            [&] {
                const std::vector<std::string> own = OwnLines(*m_desktop);
                std::optional<SentFrame> frame = FindSentFrame(own, 1);
                if (!frame)
                    return false;
                screen = *frame;
                bool carried = false;
                for (uint32_t number = 2; (frame = FindSentFrame(own, number)); ++number) {
                    screen = screen.Then(*frame);
                    const std::vector<unsigned short> tiles = frame->AllTiles();
                    carried = carried || std::binary_search(tiles.begin(), tiles.end(), tile);
                }
                return carried;
            },
            ProgramProcess::kWaitLimit);
    }

    // B's session, as its session manager names it.
    const std::string& Session() const { return m_session; }
    // How A's terminal names B.
    static std::string PartnerOfA() { return "partner " + std::to_string(kIdB); }
    ProgramProcess& A() { return m_a.Program(); }
    ProgramProcess& B() { return m_b.Program(); }
    std::string Logs() { return BothLogs(A(), B()); }
    // Lines of A's desktop process that hold the text.
    std::size_t DesktopLinesWith(const std::string& text) const
    {
        if (!m_desktop)
            return 0;
        const std::vector<std::string> own = OwnLines(*m_desktop);
        return std::size_t(std::count_if(own.begin(), own.end(),
                                         [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

private:
    static std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
    {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    }

    using Window = MainWindowAtDisplay;

    const std::string m_password;
    RoutedPeers m_peers;
    SessionProgram m_a;
    SessionProgram m_b;
    std::string m_s;
    uint32_t m_idA = 0;
    std::string m_session;
    std::optional<StartedDesktop> m_desktop;
};

// What a command run on the display wrote to its standard output; empty when it failed.
inline std::string OutputOnDisplay(const std::string& command, const std::string& display)
{
    std::string output;
    if (FILE* pipe = ::popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        if (::pclose(pipe) != 0)
            output.clear();
    }
    return output;
}

// With RD_KEEP_PICTURES naming a folder, the screenshot is copied there for a look.
inline void KeepPicture(const std::filesystem::path& file)
{
    if (const char* keep = std::getenv("RD_KEEP_PICTURES")) {
        std::error_code ec;
        std::filesystem::copy(file, std::filesystem::path(keep) / file.filename(), std::filesystem::copy_options::overwrite_existing, ec);
    }
}

// A rectangle of the screen.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The framed buttons on the toolbar's band of the screenshot, left to right: on the first row that
// differs from the background, the buttons' top edges, each pair of neighbours apart by their
// rounded corners.
inline std::vector<Box> ButtonsOfBand(const PpmPicture& shot, int left, int right, int top, int bottom,
                                      uint32_t background)
{
    for (int y = top; y < bottom; ++y) {
        std::vector<Box> buttons;
        for (int x = left; x < right; ++x) {
            if (shot.Rgb(x, y) == background)
                continue;
            if (!buttons.empty() && buttons.back().x + buttons.back().width == x)
                ++buttons.back().width;
            else
                buttons.push_back(Box{x, y, 1, bottom - y});
        }
        if (!buttons.empty())
            return buttons;
    }
    return {};
}

// The top-level window at the point, as the window tool names it ("WIDTH HEIGHT at X Y").
inline std::optional<Box> WindowAt(const std::string& display, ScreenPictureAtDisplay::Point at)
{
    std::istringstream words(OutputOnDisplay(ScreenPictureAtDisplay::WindowTool().string() + " --display " + display + " --at " +
                                                 std::to_string(at.x) + " " + std::to_string(at.y) + " --size",
                                             display));
    Box box;
    std::string atWord;
    if (!(words >> box.width >> box.height >> atWord >> box.x >> box.y))
        return std::nullopt;
    return box;
}

} // namespace rdtest
