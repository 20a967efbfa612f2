// The control panel's window as an X server without a window manager holds it, shown by the tests'
// panel program on an Xvfb: at the top right of the screen or of the work area, without frame,
// a utility window above others on every desktop; minimised to its strip at the edge and back.
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qtcontrolpanelonxvfbtest {
namespace {

constexpr int kAnswerLimitMs = 20000;
using Fields = std::map<std::string, std::string>;

// The panel program on one display, a command and its answer at a time.
class PanelProgram {
public:
    explicit PanelProgram(const std::string& display)
    {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> environment = {"DISPLAY=" + display};
        for (char** entry = environ; *entry; ++entry)
            if (std::string(*entry).rfind("DISPLAY=", 0) != 0)
                environment.emplace_back(*entry);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = RD_HOST_PANEL_PROGRAM_PATH;
        char* argv[] = {path.data(), nullptr};
        if (::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        m_input = input[1];
        m_output = output[0];
    }
    ~PanelProgram()
    {
        if (m_input >= 0)
            ::close(m_input); // the program ends at the end of its input
        if (m_pid > 0) {
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                ::usleep(1000);
            }
        }
        if (m_output >= 0)
            ::close(m_output);
    }
    PanelProgram(const PanelProgram&) = delete;
    PanelProgram& operator=(const PanelProgram&) = delete;

    bool Started() const { return m_pid > 0; }

    // The answer's fields by name; empty when the program did not answer in time.
    Fields Send(const std::string& command)
    {
        const std::string line = command + "\n";
        if (::write(m_input, line.data(), line.size()) != ssize_t(line.size()))
            ADD_FAILURE() << "the panel program takes no more commands";
        Fields fields;
        std::istringstream words(ReadLine());
        for (std::string word; words >> word;)
            if (const auto equals = word.find('='); equals != std::string::npos)
                fields[word.substr(0, equals)] = word.substr(equals + 1);
        return fields;
    }

private:
    std::string ReadLine()
    {
        for (;;) {
            if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            pollfd ready{m_output, POLLIN, 0};
            char chunk[4096];
            if (::poll(&ready, 1, kAnswerLimitMs) <= 0)
                return {};
            const ssize_t count = ::read(m_output, chunk, sizeof chunk);
            if (count <= 0)
                return {};
            m_buffer.append(chunk, std::size_t(count));
        }
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_buffer;
};

class QtControlPanelOnXvfbTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
    }
    // The program starts after the test has set up the screen.
    uint64_t Show()
    {
        m_program = std::make_unique<PanelProgram>(m_xvfb.Name());
        EXPECT_TRUE(m_program->Started());
        const Fields shown = m_program->Send("show");
        EXPECT_EQ(shown.count("window"), 1U);
        if (shown.count("window") == 0 || shown.at("window") == "-")
            return 0;
        EXPECT_EQ(shown.at("visible"), "1");
        return std::stoull(shown.at("window"));
    }

    rdtest::XvfbServer m_xvfb{"800x600x24"};
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<PanelProgram> m_program;
};

TEST_F(QtControlPanelOnXvfbTest, TheShownPanelIsAFramelessUtilityAtTheTopRightAboveAllOnEveryDesktop)
{
    const uint64_t window = Show();
    ASSERT_NE(window, 0U);
    EXPECT_TRUE(m_screen->WindowViewable(window));
    EXPECT_EQ(m_screen->WindowFrame(window), (std::vector<int>{519, 0, 281, 121}));
    const auto states = m_screen->AtomProperty(window, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"})
        EXPECT_EQ(std::count(states.begin(), states.end(), state), 1) << state;
    EXPECT_EQ(m_screen->Property32(window, "_NET_WM_DESKTOP"), (std::vector<uint32_t>{0xFFFFFFFF}));
    const auto types = m_screen->AtomProperty(window, "_NET_WM_WINDOW_TYPE");
    EXPECT_NE(std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_UTILITY"), types.end());
    // Motif hints: the decorations (third field, flagged by bit 1) are none.
    const auto motif = m_screen->Property32(window, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3U);
    EXPECT_TRUE(motif[0] & 2U);
    EXPECT_EQ(motif[2], 0U);

    EXPECT_EQ(m_program->Send("minimize").at("minimized"), "1");
    EXPECT_EQ(m_screen->WindowFrame(window), (std::vector<int>{774, 0, 26, 121}));
    EXPECT_EQ(m_program->Send("restore").at("minimized"), "0");
    EXPECT_EQ(m_screen->WindowFrame(window), (std::vector<int>{519, 0, 281, 121}));
    EXPECT_EQ(m_program->Send("hide").at("visible"), "0");
    EXPECT_FALSE(m_screen->WindowViewable(window));
}

TEST_F(QtControlPanelOnXvfbTest, ThePanelDocksAtTheRightEdgeOfTheWorkArea)
{
    m_screen->SetWorkArea(0, 30, 700, 500);
    const uint64_t window = Show();
    ASSERT_NE(window, 0U);
    EXPECT_EQ(m_screen->WindowFrame(window), (std::vector<int>{419, 30, 281, 121}));
    m_program->Send("minimize");
    EXPECT_EQ(m_screen->WindowFrame(window), (std::vector<int>{674, 30, 26, 121}));
}

} // namespace
} // namespace qtcontrolpanelonxvfbtest
