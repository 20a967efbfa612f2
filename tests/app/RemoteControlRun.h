// Remote control between two built programs, as the window end-to-end tests run it: A, the
// quick-support edition, on the X display P, and B, the full edition, with its windows on S, both
// online through the fake master and router on loopback, from both online to the session started
// by B's window and its end; the same as the stand-alone run of RemoteControlScenario.h; and the
// screen, window and X client helpers those tests share.
#pragma once

#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "app/ScreenPictureAtDisplay.h"
#include "core/TextConversion.h"
#include "session/ClientTextHelpers.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"
#include "support/xclient/TestXClientProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

// The last line a process wrote to the log it shares; `logs` say more when it is not.
template <class Process>
inline void ExpectLastLine(const Process& process, const std::string& text, const std::string& logs = {})
{
    const std::vector<std::string> own = OwnLines(process);
    ASSERT_FALSE(own.empty()) << logs;
    EXPECT_NE(own.back().find(text), std::string::npos) << own.back() << "\n" << logs;
}

// SIGTERM to a program: it ends with 0, nothing from the sanitizers, its shutdown its last line.
inline void StopAndExpectShutDown(ProgramProcess& program)
{
    EXPECT_EQ(program.Stop(), 0) << program.Output() << FileText(program.LogFile());
    EXPECT_EQ(program.SanitizerReport(), "");
    ExpectLastLine(program, "rondelmark: shutting down", FileText(program.LogFile()));
}

// The steps that a run of two programs checks alike, A taking the session that B's window
// starts: `Run` gives A(), B(), PartnerOfA() (how A's terminal names B) and the logs of its
// programs, LogOfA() and LogOfB().
template <class Run>
class TwoProgramSteps {
public:
    // A's desktop process logged B in, both sides hold the session, and B decoded P's first
    // frame, all of the screen, as the desktop process did; that frame is `first`.
    void ExpectStarted(std::optional<SentFrame>& first)
    {
        ASSERT_NO_FATAL_FAILURE(ExpectSessionUp());
        ASSERT_NO_FATAL_FAILURE(ExpectLoggedInBySrp(*m_desktop));
        EXPECT_TRUE(A().WaitForLog("SessionManagerServer: new server session, sessionID = ")) << Self().LogOfA();
        EXPECT_EQ(TerminalLines(A(), Run::PartnerOfA(), 2),
                  (std::vector<std::string>{"rondelmark: " + Run::PartnerOfA() + " connects",
                                            "rondelmark: " + Run::PartnerOfA() + " logged in"}))
            << A().Output() << Logs();
        ASSERT_NE(m_started.find(" started"), std::string::npos) << Self().LogOfB();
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
        ASSERT_TRUE(B().WaitForLog("SessionManagerClient: session ")) << Self().LogOfB();
        m_started = TextAfter(B().LogLines(), "SessionManagerClient: session ").value_or("");
        m_session = m_started.substr(0, m_started.find(' '));
    }

    // The session has ended on both sides, and with it A's desktop process.
    void ExpectEnded()
    {
        EXPECT_EQ(TerminalLines(A(), Run::PartnerOfA(), 3, 2),
                  std::vector<std::string>{"rondelmark: " + Run::PartnerOfA() + " left"})
            << A().Output() << Logs();
        EXPECT_TRUE(A().WaitForLog("SessionManagerServer: session ")) << Self().LogOfA();
        EXPECT_TRUE(B().WaitForLog("SessionManagerClient: session " + m_session + " ended")) << Self().LogOfB();
        ASSERT_TRUE(m_desktop) << Logs();
        EXPECT_TRUE(m_desktop->WaitForExit()) << Self().LogOfA();
        ExpectLastLine(*m_desktop, "rondelmark-desktop: shutting down", Self().LogOfA());
    }

    // SIGTERM to one program: it ends with 0, its log in order.
    void StopB() { StopAndExpectShutDown(B()); }
    void StopA() { StopAndExpectShutDown(A()); }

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
    const std::optional<StartedDesktop>& Desktop() const { return m_desktop; }
    std::string Logs() { return BothLogs(A(), B()); }
    // Lines of A's desktop process that hold the text.
    std::size_t DesktopLinesWith(const std::string& text) const { return rdtest::DesktopLinesWith(m_desktop, text); }

private:
    Run& Self() { return static_cast<Run&>(*this); }
    ProgramProcess& A() { return Self().A(); }
    ProgramProcess& B() { return Self().B(); }

    std::string m_started;
    std::string m_session;
    std::optional<StartedDesktop> m_desktop;
};

// How the scenario runs below start their two programs online through the routed peers.
struct RoutedPairStart {
    RoutedPairStart(uint32_t idOfB, uint32_t icOfB, std::string sessionPassword)
        : idB(idOfB), icB(icOfB), password(std::move(sessionPassword))
    {
    }

    uint32_t idB;
    uint32_t icB;
    std::string password;
    // After each program's own.
    std::vector<std::string> argumentsOfA;
    std::vector<std::string> argumentsOfB;
    std::vector<std::string> environmentOfA;
    std::vector<std::string> environmentOfB;
    // B starts once A's log says that the fixed session password of its settings is in force.
    bool awaitFixedPassword = true;
};

// A, the quick-support edition with the password fixed in its settings and its windows on P,
// online (its ID into `idA`); then B, the full edition under its own ID, online with its main
// window shown on S.
inline void StartRoutedPair(const RoutedPeers& peers, const XvfbServer& p, const XvfbServer& s,
                            const RoutedPairStart& start, std::optional<SessionProgram>& a,
                            std::optional<SessionProgram>& b, uint32_t& idA)
{
    const auto joined = [](std::vector<std::string> first, const std::vector<std::string>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    };
    a.emplace(joined(joined(RoutedOnlineArguments(peers.master.Port(), "5940"), {"-Module", "OV"}), start.argumentsOfA),
              [password = start.password](const std::filesystem::path& home) {
                  WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(password), SessionProgram::User());
              },
              p.Name(), true, false, start.environmentOfA);
    ASSERT_TRUE(RoutedOnline(*a)) << a->Program().Output() << a->Log();
    idA = a->Program().ComputerId();
    if (start.awaitFixedPassword)
        ASSERT_TRUE(a->Program().WaitForLog("rondelmark: the session password is the fixed one of the settings"))
            << a->Log();
    b.emplace(joined(joined(RoutedOnlineArguments(peers.master.Port(), "5941"),
                            {"-Module", "Full", "-ClientID", std::to_string(start.idB), "-ClientIC",
                             std::to_string(start.icB)}),
                     start.argumentsOfB),
              nullptr, s.Name(), true, false, start.environmentOfB);
    ProgramProcess& programB = b->Program();
    ASSERT_TRUE(Eventually(
        [&] { return programB.Output().find("rondelmark: online") != std::string::npos; }, ProgramProcess::kWaitLimit))
        << programB.Output() << b->Log();
    ASSERT_TRUE(MainWindowAtDisplay::Shown(s.Name())) << b->Log();
}

// The two programs and their peers, from both online to the session started by B's window.
class RemoteControlRun : public TwoProgramSteps<RemoteControlRun> {
public:
    static constexpr uint32_t kIdB = 300000787;
    static constexpr uint32_t kIcB = 55667797;

    // `argumentsOfA` go after A's own; with `windowsOfAOnP` A's windows show on P. B takes
    // `argumentsOfB` after its own and `environmentOfB` (NAME=VALUE) into its environment; the
    // master takes `argumentsOfMaster` after its own (an account book).
    RemoteControlRun(const XvfbServer& p, const XvfbServer& s, std::string password,
                     const std::vector<std::string>& argumentsOfA = {}, bool windowsOfAOnP = false,
                     const std::vector<std::string>& argumentsOfB = {},
                     const std::vector<std::string>& environmentOfB = {},
                     const std::vector<std::string>& argumentsOfMaster = {})
        : m_password(std::move(password)),
          m_peers({}, Joined({"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)}, argumentsOfMaster)),
          m_a(Joined(Joined(RoutedOnlineArguments(m_peers.master.Port(), "5940"), {"-Module", "OV"}), argumentsOfA),
              [password = m_password](const std::filesystem::path& home) {
                  WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(password), SessionProgram::User());
              },
              p.Name(), windowsOfAOnP),
          m_b(Joined(Joined(RoutedOnlineArguments(m_peers.master.Port(), "5941"),
                            {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB)}),
                     argumentsOfB),
              nullptr, s.Name(), true, false, environmentOfB),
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

    // How A's terminal names B.
    static std::string PartnerOfA() { return "partner " + std::to_string(kIdB); }
    ProgramProcess& A() { return m_a.Program(); }
    ProgramProcess& B() { return m_b.Program(); }
    std::string LogOfA() const { return m_a.Log(); }
    std::string LogOfB() const { return m_b.Log(); }
    const std::filesystem::path& HomeOfA() const { return m_a.Home(); }
    const std::filesystem::path& HomeOfB() const { return m_b.Home(); }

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
};

// The stand-alone run of the remote-control scenario (see RemoteControlScenario.h for what a run
// provides): A and B each with its network side in-process, online through the fake master and
// router on loopback, A's windows on P, B's on S. A's personal password is the fixed session
// password of its settings, kept there enciphered; the program makes its verifier from it.
class StandAloneRemoteControlRun {
public:
    static constexpr uint32_t kIdB = 300000791;
    static constexpr uint32_t kIcB = 55667801;

    // `argumentsOfA` go after A's own, for settings of a run (its access control, say).
    StandAloneRemoteControlRun(const std::string& screenP, const std::string& screenS, std::string password,
                               std::vector<std::string> argumentsOfA = {})
        : m_p(screenP), m_s(screenS), m_password(std::move(password)), m_argumentsOfA(std::move(argumentsOfA)),
          m_peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)})
    {
    }

    // Why the run cannot go on this machine; empty when it can.
    std::string Problem() const { return m_p.Available() && m_s.Available() ? std::string() : m_p.Problem() + m_s.Problem(); }

    const XvfbServer& P() const { return m_p; }
    const XvfbServer& S() const { return m_s; }
    ProgramProcess& A() { return m_a->Program(); }
    ProgramProcess& B() { return m_b->Program(); }
    ProgramProcess& NetworkOfA() { return A(); }
    ProgramProcess& NetworkOfB() { return B(); }
    ProgramProcess& DesktopStarter() { return A(); }
    std::string Password() const { return m_password; }
    std::filesystem::path FilesOfA() const { return m_a->Home(); }
    std::string PartnerOfB() const { return std::to_string(m_idA); }
    // With a gateway of its own the ID names it.
    std::string ShownIdOfA() const
    {
        return rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(m_idA))) + "@127.0.0.1";
    }

    void Start()
    {
        m_a.emplace(Joined(Joined(RoutedOnlineArguments(m_peers.master.Port(), "5940"), {"-Module", "OV"}),
                           m_argumentsOfA),
                    [password = m_password](const std::filesystem::path& home) {
                        WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(password), SessionProgram::User());
                    },
                    m_p.Name(), true);
        ASSERT_TRUE(RoutedOnline(*m_a)) << A().Output() << m_a->Log();
        m_idA = A().ComputerId();
        ASSERT_TRUE(A().WaitForLog("rondelmark: the session password is the fixed one of the settings")) << m_a->Log();
        m_b.emplace(Joined(RoutedOnlineArguments(m_peers.master.Port(), "5941"),
                           {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB)}),
                    nullptr, m_s.Name(), true);
        ASSERT_TRUE(Eventually(
            [&] { return B().Output().find("rondelmark: online") != std::string::npos; }, ProgramProcess::kWaitLimit))
            << B().Output() << m_b->Log();
        ASSERT_TRUE(MainWindowAtDisplay::Shown(m_s.Name())) << m_b->Log();
    }

    void WaitForDesktop(std::optional<StartedDesktop>& desktop, std::size_t from)
    {
        WaitForStartedDesktop(A(), desktop, from);
    }
    ProgramProcess& DesktopStarterOfB() { return B(); }
    void WaitForDesktopOfB(std::optional<StartedDesktop>& desktop, std::size_t from)
    {
        WaitForStartedDesktop(B(), desktop, from);
    }

    // B first, as the supporter goes; then A. Each takes the signal once and ends its stages once
    // each, in order.
    void Stop()
    {
        for (ProgramProcess* program : {&B(), &A()}) {
            StopAndExpectShutDown(*program);
            const std::vector<std::string> own = OwnLines(*program);
            std::size_t from = 0;
            for (const char* step : {"Rondelmark received SIGTERM", "applicationWillTerminate", "ShutDownOnce",
                                     "TerminateOnce", "rondelmark: shutting down"}) {
                const auto holds = [&](const std::string& line) { return line.find(step) != std::string::npos; };
                EXPECT_EQ(std::count_if(own.begin(), own.end(), holds), 1) << step;
                const auto at = std::find_if(own.begin() + std::ptrdiff_t(from), own.end(), holds);
                EXPECT_NE(at, own.end()) << step << " after line " << from;
                if (at != own.end())
                    from = std::size_t(at - own.begin()) + 1;
            }
        }
    }

    std::string Logs() { return m_a && m_b ? BothLogs(A(), B()) : m_a ? m_a->Log() : std::string(); }

private:
    static std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then)
    {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    }

    XvfbServer m_p;
    XvfbServer m_s;
    const std::string m_password;
    const std::vector<std::string> m_argumentsOfA;
    RoutedPeers m_peers;
    std::optional<SessionProgram> m_a;
    std::optional<SessionProgram> m_b;
    uint32_t m_idA = 0;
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

// Where a side panel's column of frames begins inside the panel, and a frame header's height.
constexpr int kPanelColumnX = 26, kPanelColumnY = 92, kPanelFrameHeader = 27;

// The screen rows where the frames' headers in the panel's column begin, top to bottom: rows most
// of whose pixels have the first header's colour, a header's height apart at least.
inline std::vector<int> PanelFrameHeaderTops(const PpmPicture& shot, const Box& panel)
{
    std::vector<int> tops;
    const int left = panel.x + kPanelColumnX, right = panel.x + panel.width;
    const uint32_t header = shot.Rgb(left + 2, panel.y + kPanelColumnY + 2);
    bool inHeader = false;
    for (int y = panel.y + kPanelColumnY; y < panel.y + panel.height; ++y) {
        int same = 0;
        for (int x = left; x < right; ++x)
            same += shot.Rgb(x, y) == header;
        const bool isHeader = same >= (right - left) * 3 / 4;
        if (isHeader && !inHeader && (tops.empty() || y - tops.back() >= kPanelFrameHeader))
            tops.push_back(y);
        inHeader = isHeader;
    }
    return tops;
}

// The runs of row `y` between `left` and `right` whose pixels differ from the background, left to
// right, each a box from the row down `height` rows.
inline std::vector<Box> RunsOfRow(const PpmPicture& shot, int y, int left, int right, uint32_t background, int height)
{
    std::vector<Box> runs;
    for (int x = left; x < right; ++x) {
        if (shot.Rgb(x, y) == background)
            continue;
        if (!runs.empty() && runs.back().x + runs.back().width == x)
            ++runs.back().width;
        else
            runs.push_back(Box{x, y, 1, height});
    }
    return runs;
}

// The framed buttons on the toolbar's band of the screenshot, left to right: on the first row that
// differs from the background, the buttons' top edges, each pair of neighbours apart by their
// rounded corners.
inline std::vector<Box> ButtonsOfBand(const PpmPicture& shot, int left, int right, int top, int bottom,
                                      uint32_t background)
{
    for (int y = top; y < bottom; ++y) {
        std::vector<Box> buttons = RunsOfRow(shot, y, left, right, background, bottom - y);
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

// The first shown window whose title begins with the text, as xdotool finds it. A window that is
// not shown yet may still be at the size and place it was made with.
inline std::optional<Box> WindowNamed(const std::string& display, const std::string& title)
{
    std::istringstream ids(OutputOnDisplay("xdotool search --onlyvisible --name '^" + title + "'", display));
    std::string id;
    if (!(ids >> id))
        return std::nullopt;
    std::istringstream shell(OutputOnDisplay("xdotool getwindowgeometry --shell " + id, display));
    Box box;
    for (std::string line; std::getline(shell, line);) {
        const auto value = [&](const char* name) { return line.rfind(name, 0) == 0 ? std::stoi(line.substr(std::strlen(name))) : -1; };
        if (line.rfind("X=", 0) == 0) box.x = value("X=");
        if (line.rfind("Y=", 0) == 0) box.y = value("Y=");
        if (line.rfind("WIDTH=", 0) == 0) box.width = value("WIDTH=");
        if (line.rfind("HEIGHT=", 0) == 0) box.height = value("HEIGHT=");
    }
    if (box.width <= 0 || box.height <= 0)
        return std::nullopt;
    return box;
}

// Pixels of the label's band that differ, beyond the fonts' tolerance, between the screenshot of
// the window at `window` and the reference.
inline std::size_t LabelDifference(const PpmPicture& shot, const Box& window, const PpmPicture& reference,
                                   const Box& label)
{
    std::size_t differing = 0;
    for (int y = label.y; y < label.y + label.height; ++y)
        for (int x = label.x; x < label.x + label.width; ++x) {
            const int sx = window.x + x, sy = window.y + y;
            if (sx >= shot.width || sy >= shot.height || x >= reference.width || y >= reference.height) {
                ++differing;
                continue;
            }
            const uint8_t* a = shot.At(sx, sy);
            const uint8_t* b = reference.At(x, y);
            for (int channel = 0; channel < 3; ++channel)
                if (std::abs(int(a[channel]) - int(b[channel])) > MainWindowAtDisplay::kTolerance) {
                    ++differing;
                    break;
                }
        }
    return differing;
}

// The connection information window drawn offscreen with each of the texts under the key, with
// where its label lies; empty when the tool failed.
struct LabelReferences {
    std::vector<PpmPicture> pictures;
    std::vector<Box> labels;
};
inline LabelReferences ReferencesFor(const std::filesystem::path& folder, const std::string& key,
                                     const std::vector<std::string>& texts)
{
    std::string command = MainWindowAtDisplay::BuiltTool("connection_info_picture").string() + " --out " +
                          (folder / key).string() + " --key " + key;
    for (const std::string& text : texts)
        command += " --text '" + text + "'";
    std::istringstream lines(OutputOnDisplay(command, ""));
    LabelReferences references;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Box label;
        if (!(lines >> label.x >> label.y >> label.width >> label.height))
            return {};
        const auto picture = ReadPpm(folder / (key + "-" + std::to_string(i) + ".ppm"));
        if (!picture)
            return {};
        references.pictures.push_back(*picture);
        references.labels.push_back(label);
    }
    return references;
}

// The index of the text that the window's label shows, when one of them matches.
inline std::optional<std::size_t> ShownText(const PpmPicture& shot, const Box& window,
                                            const LabelReferences& references)
{
    for (std::size_t i = 0; i < references.pictures.size(); ++i)
        if (LabelDifference(shot, window, references.pictures[i], references.labels[i]) <= 10)
            return i;
    return std::nullopt;
}

#if defined(RD_TEST_XCLIENT_PATH)

// The keysyms of the X client's key presses after the first `skip`, modifier keys left out.
inline std::vector<std::string> KeysymsPressed(const TestXClientProcess& client, std::size_t skip)
{
    std::vector<std::string> keysyms;
    const std::vector<std::string> presses = client.Lines("key-press ");
    for (std::size_t i = skip; i < presses.size(); ++i) {
        std::istringstream words(presses[i]);
        std::string what, keysym;
        unsigned keycode = 0;
        int x = 0, y = 0;
        if (!(words >> what >> keycode >> x >> y >> keysym))
            continue;
        const unsigned long value = std::stoul(keysym, nullptr, 16);
        // Shift to Hyper, the ISO level and group shifts, Mode_switch.
        if ((value >= 0xffe1 && value <= 0xffee) || (value >= 0xfe01 && value <= 0xfe0f) || value == 0xff7e)
            continue;
        keysyms.push_back(keysym);
    }
    return keysyms;
}

// The point of a "press BUTTON X Y" line of the X client's log.
inline std::optional<ScreenPictureAtDisplay::Point> PressedAt(const std::string& line)
{
    std::istringstream words(line);
    std::string press;
    unsigned button = 0;
    ScreenPictureAtDisplay::Point at;
    if (!(words >> press >> button >> at.x >> at.y))
        return std::nullopt;
    return at;
}

#endif

} // namespace rdtest
