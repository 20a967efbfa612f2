// Copies in B's file transfer window as a person makes them with the pointer, in one session with
// A: a large file and a folder of many small ones dragged together from B's table onto A's; a
// 2 GiB download from A stopped with the progress dialog's abort button while A stalls, pressed
// a second time as a person does when the first press seems to do nothing; then a file that B
// holds already dragged from A's table twice, the question about it answered once with Skip and
// once with Overwrite.
#include "app/FileTransferWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "app/SessionPrograms.h"
#include "core/TextConversion.h"
#include "session/ClientTextHelpers.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace filetransferwindowcopiesendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::Box;
using rdtest::Eventually;
using rdtest::ProgramProcess;
using rdtest::RemoteControlRun;
using rdtest::WindowNamed;
using Window = rdtest::FileTransferWindowAtDisplay;
using Rows = std::vector<std::pair<int, int>>;

constexpr const char* kPassword = "files e2e copies";
constexpr int kWidthP = 800, kHeightP = 600;
constexpr const char* kScreenS = "1280x1024x24";

// Named so that each step's rows stand at the end of their table, whatever the homes hold besides.
constexpr const char* kBigFile = "x1-big.bin";
constexpr std::size_t kBigSize = std::size_t(50) << 20;
constexpr const char* kManyFolder = "x1-many";
constexpr int kManyFiles = 100;
constexpr const char* kSameFile = "y-same.txt";
constexpr const char* kHugeFile = "z-huge.bin";
constexpr std::uintmax_t kHugeSize = std::uintmax_t(2) << 30;
// Only the start of the huge file has data; the rest is a hole.
constexpr std::size_t kHugeData = std::size_t(32) << 20;

constexpr const char* kProgressTitle = "Copying files ";
constexpr const char* kQuestionTitle = "Confirmation";
// The buttons of the questions, left to right.
constexpr std::size_t kAbortButtons = 2, kAbortButton = 1;
constexpr std::size_t kOverwriteButtons = 4, kOverwriteButton = 1, kSkipButton = 3;

// Run as root, the test starts the programs as another user: the files of their homes are theirs,
// as a person's own files are.
void GiveToPrograms(const fs::path& path)
{
    if (::geteuid() == 0)
        ASSERT_EQ(::chown(path.c_str(), rdtest::SessionProgram::User(), rdtest::SessionProgram::User()), 0) << path;
}

// Whether the first file holds what the second holds at its start.
bool StartsTheSame(const fs::path& part, const fs::path& whole)
{
    std::ifstream a(part, std::ios::binary), b(whole, std::ios::binary);
    std::vector<char> x(1 << 16), y(1 << 16);
    while (a.read(x.data(), std::streamsize(x.size())) || a.gcount() > 0) {
        const std::streamsize n = a.gcount();
        if (!b.read(y.data(), n) || !std::equal(x.begin(), x.begin() + n, y.begin()))
            return false;
    }
    return true;
}

// The serving side's lines for the files it received: the ones its log holds, and those its limit
// of repeated lines only counted.
std::size_t ReceivedFileLines(const std::vector<std::string>& lines, const fs::path& home,
                              const std::set<std::string>& sent, std::string& unexpected)
{
    const std::regex repeated("IDS_FT_SRV_MSG_WRITE_FILE repeated ([0-9]+) more times");
    const std::string receiving = "- Receiving " + home.string() + "/";
    std::size_t count = 0;
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, repeated)) {
            count += std::stoul(match[1]);
        } else if (const auto at = line.find(receiving); at != std::string::npos) {
            ++count;
            std::string name = line.substr(at + receiving.size());
            if (!name.empty() && name.back() == '.')
                name.pop_back();
            if (!sent.count(name))
                unexpected += line + "\n";
        }
    }
    return count;
}

// The partner's program paused, as a partner that stalls, until the guard goes or resumes it.
class PausedProgram {
public:
    explicit PausedProgram(pid_t pid) : m_pid(pid) { m_paused = ::kill(m_pid, SIGSTOP) == 0; }
    ~PausedProgram() { Resume(); }
    PausedProgram(const PausedProgram&) = delete;
    PausedProgram& operator=(const PausedProgram&) = delete;
    bool Paused() const { return m_paused; }
    void Resume()
    {
        if (m_paused)
            ::kill(m_pid, SIGCONT);
        m_paused = false;
    }

private:
    pid_t m_pid;
    bool m_paused = false;
};

class Copies {
public:
    // The progress dialogs' titles name A by its ID: the session lists no participants.
    Copies(RemoteControlRun& run, Window& window)
        : m_run(run), m_window(window),
          m_partner(rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(run.A().ComputerId())))),
          m_uploadTitle("Copying files to " + m_partner), m_downloadTitle("Copying files from " + m_partner)
    {
    }

    // The row height and the top of the first row, the folder-up entry, from the second row picked
    // with the keyboard (the first one's run takes in the header's edge). Ctrl moves only the
    // current row; End selects it, Down the one below.
    void MeasureRows()
    {
        const int top = m_window.Table(true).y;
        const auto second = [&](const Rows& rows) {
            const int height = rows.empty() ? 0 : rows[0].second - rows[0].first;
            return rows.size() == 1 && std::abs(rows[0].first - top - height) <= 2;
        };
        const Rows rows = Pick(true, {"ctrl+Home", "ctrl+Home", "End", "Down"}, second);
        ASSERT_TRUE(second(rows)) << "see " << m_window.Pictures();
        m_row = rows[0].second - rows[0].first;
        m_first = rows[0].first - m_row;
    }

    // The selected rows once `done` accepts them. The keys go again only after a few seconds of
    // screenshots: each round begins with a click, which would undo keys the table takes late.
    template <class Accept>
    Rows Pick(bool left, const std::vector<std::string>& keys, Accept done) const
    {
        Rows selected;
        Eventually(
            [&] {
                // The click waits for the pointer to move, so it starts from elsewhere.
                if (rdtest::RunOnDisplay({"xdotool", "mousemove", "0", "0"}, m_window.Display()) != 0 ||
                    !m_window.KeysTo(left, keys))
                    return false;
                return Eventually(
                    [&] {
                        const auto shot = m_window.Shot("selected.ppm");
                        selected = shot ? Window::SelectedRows(*shot, m_window.Table(left)) : Rows{};
                        return done(selected);
                    },
                    std::chrono::seconds(3));
            },
            ProgramProcess::kWaitLimit);
        return selected;
    }

    // The table lists the home's entries after the folder-up entry, sorted by name.
    static int LastIndex(const fs::path& home)
    {
        return int(std::distance(fs::directory_iterator(home), fs::directory_iterator()));
    }

    // Selects `count` rows of the table that end with the row at `index`, reached from the last
    // row at `last` with the keyboard; their run on the screen, or none when they did not show.
    std::optional<std::pair<int, int>> Select(bool left, int last, int index, int count) const
    {
        const int top = m_first + (index - count + 1) * m_row, bottom = m_first + (index + 1) * m_row;
        const Box table = m_window.Table(left);
        if (bottom > table.y + table.height)
            return std::nullopt;
        std::vector<std::string> keys{"ctrl+End", "ctrl+End", "Home"};
        keys.insert(keys.end(), std::size_t(last - index), "Up");
        keys.insert(keys.end(), std::size_t(count - 1), "shift+Up");
        const Rows selected = Pick(left, keys, [&](const Rows& rows) {
            return rows.size() == 1 && rows[0].first == top && rows[0].second == bottom;
        });
        if (selected.size() != 1 || selected[0].first != top || selected[0].second != bottom)
            return std::nullopt;
        return selected[0];
    }

    // Selects the rows and drags them onto the other table until a progress dialog shows: a drag
    // whose selection a late listing cleared carries nothing, and the person drags again.
    bool DragUntilProgress(bool left, int last, int index, int count) const
    {
        return Eventually(
            [&] {
                const auto rows = Select(left, last, index, count);
                if (!rows)
                    return false;
                m_window.Drag(left, rows->first + m_row / 2);
                return Eventually([&] { return Shown(kProgressTitle); }, std::chrono::seconds(20));
            },
            ProgramProcess::kWaitLimit);
    }

    // The titles of the shown progress dialogs, one a line.
    std::string ProgressTitles() const
    {
        return rdtest::OutputOnDisplay(std::string("xdotool search --onlyvisible --name '^") + kProgressTitle +
                                           "' getwindowname %@",
                                       m_window.Display());
    }

    bool Shown(const std::string& title) const { return WindowNamed(m_window.Display(), title).has_value(); }
    bool Closes(const std::string& title) const
    {
        return Eventually([&] { return !Shown(title); }, ProgramProcess::kWaitLimit);
    }

    // B's large file and folder of small files, dragged together onto A's table, arrive whole
    // while the progress dialog shows, and A lists them.
    void UploadFileAndFolder()
    {
        const fs::path a = m_run.HomeOfA(), b = m_run.HomeOfB();
        const int lastB = LastIndex(b), lastA = LastIndex(a);
        ASSERT_TRUE(DragUntilProgress(true, lastB, lastB - 1, 2))
            << "see " << m_window.Pictures() << "\n" << m_run.Logs();
        EXPECT_TRUE(Shown(m_uploadTitle)) << ProgressTitles();
        // Shown while the copy runs: the large file comes first and takes a while.
        EXPECT_FALSE(fs::exists(a / kManyFolder)) << "the dialog came only after the copy";
        m_window.Shot("upload.ppm");
        ASSERT_TRUE(Closes(kProgressTitle)) << "see " << m_window.Pictures() << "\n" << m_run.Logs();

        EXPECT_EQ(rdtest::Sha256Of(a / kBigFile), rdtest::Sha256Of(b / kBigFile));
        int arrived = 0;
        for (const auto& sent : fs::directory_iterator(b / kManyFolder)) {
            const fs::path copy = a / kManyFolder / sent.path().filename();
            if (fs::exists(copy) && rdtest::Sha256Of(copy) == rdtest::Sha256Of(sent.path()))
                ++arrived;
            else
                ADD_FAILURE() << copy << " did not arrive whole";
        }
        EXPECT_EQ(arrived, kManyFiles);
        // The window lists A's folder again at the end: two more rows.
        ASSERT_EQ(LastIndex(a), lastA + 2);
        EXPECT_TRUE(Select(false, lastA + 2, lastA + 2, 1)) << "see " << m_window.Pictures() << "\n" << m_run.Logs();
    }

    // A's 2 GiB file, downloading, aborted while A stalls: the first confirmed abort leaves the
    // dialog waiting for A, the second ends the copy at once, and when A goes on, it ends its side.
    void AbortDownload()
    {
        const fs::path huge = m_run.HomeOfA() / kHugeFile, partial = m_run.HomeOfB() / kHugeFile;
        const int lastA = LastIndex(m_run.HomeOfA());
        ASSERT_TRUE(DragUntilProgress(false, lastA, lastA, 1))
            << "see " << m_window.Pictures() << "\n" << m_run.Logs();
        EXPECT_TRUE(Shown(m_downloadTitle)) << ProgressTitles();
        ASSERT_TRUE(Eventually([&] { return fs::exists(partial) && fs::file_size(partial) > 0; },
                               ProgramProcess::kWaitLimit))
            << m_run.Logs();

        const std::size_t fromA = m_run.A().LogLines().size();
        PausedProgram stalled(m_run.A().Pid());
        ASSERT_TRUE(stalled.Paused());
        for (int press = 1; press <= 2; ++press) {
            ASSERT_TRUE(m_window.ClickDialogButton(kProgressTitle, 1, 0)) << press << "; see " << m_window.Pictures();
            ASSERT_TRUE(m_window.ClickDialogButton(kQuestionTitle, kAbortButtons, kAbortButton))
                << press << "; see " << m_window.Pictures();
            // The question closes at the click; the dialog stays only while A has not answered.
            ASSERT_TRUE(Eventually([&] { return !Shown(kQuestionTitle); }, ProgramProcess::kWaitLimit));
            if (press == 1)
                EXPECT_TRUE(Shown(kProgressTitle)) << "the dialog closed without A's end";
        }
        EXPECT_TRUE(Closes(kProgressTitle)) << "see " << m_window.Pictures();
        m_aborted = fs::file_size(partial);
        stalled.Resume();

        EXPECT_TRUE(m_run.A().WaitForLog("- The file transfer was cancelled.", fromA)) << m_run.LogOfA();
        EXPECT_TRUE(m_run.A().WaitForLog("- The file transfer has finished.", fromA)) << m_run.LogOfA();
        // The received part stays, as it was written, with the time of its writing.
        EXPECT_GT(m_aborted, 0u);
        EXPECT_LT(m_aborted, kHugeSize);
        EXPECT_TRUE(StartsTheSame(partial, huge));
        EXPECT_GT(fs::last_write_time(partial), fs::last_write_time(huge) + std::chrono::minutes(30));
    }

    // A's file that B holds already: the question comes; Skip leaves B's file, Overwrite replaces
    // it. The copies after the abort run, and nothing more of the aborted one arrives.
    void SkipThenOverwrite()
    {
        const fs::path a = m_run.HomeOfA() / kSameFile, b = m_run.HomeOfB() / kSameFile;
        const std::string before = rdtest::Sha256Of(b);
        ASSERT_NE(before, rdtest::Sha256Of(a));
        const int lastA = LastIndex(m_run.HomeOfA());
        for (const std::size_t answer : {kSkipButton, kOverwriteButton}) {
            ASSERT_TRUE(DragUntilProgress(false, lastA, lastA - 1, 1))
                << answer << "; see " << m_window.Pictures() << "\n" << m_run.Logs();
            // The question, with its four buttons, on the progress dialog.
            ASSERT_TRUE(m_window.ClickDialogButton(kQuestionTitle, kOverwriteButtons, answer))
                << answer << "; see " << m_window.Pictures();
            ASSERT_TRUE(Closes(kProgressTitle)) << answer << "; see " << m_window.Pictures() << "\n" << m_run.Logs();
            EXPECT_EQ(rdtest::Sha256Of(b), answer == kSkipButton ? before : rdtest::Sha256Of(a)) << answer;
        }
        EXPECT_EQ(fs::file_size(m_run.HomeOfB() / kHugeFile), m_aborted);
    }

private:
    RemoteControlRun& m_run;
    Window& m_window;
    const std::string m_partner;
    const std::string m_uploadTitle;
    const std::string m_downloadTitle;
    int m_first = 0;
    int m_row = 0;
    std::uintmax_t m_aborted = 0;
};

void CopiesBothWaysAnAbortAndTheOverwriteQuestion(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{std::to_string(kWidthP) + "x" + std::to_string(kHeightP) + "x24"};
    rdtest::XvfbServer s{kScreenS};
    if (!p.Available() || !s.Available())
        return ns.Skip("no X server for the test: " + p.Problem() + s.Problem());
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    RemoteControlRun run(p, s, kPassword);
    const fs::path a = run.HomeOfA(), b = run.HomeOfB();
    rdtest::WritePatternFile(b / kBigFile, kBigSize);
    fs::create_directory(b / kManyFolder);
    std::set<std::string> sent{kBigFile};
    for (int i = 0; i < kManyFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        rdtest::WritePatternFile(b / kManyFolder / name, std::size_t(100 + 37 * i), unsigned(i));
        sent.insert(std::string(kManyFolder) + "/" + name);
    }
    rdtest::WritePatternFile(b / kSameFile, 2000, 9);
    rdtest::WritePatternFile(a / kSameFile, 3000, 7);
    ASSERT_NO_FATAL_FAILURE(GiveToPrograms(b / kSameFile));
    rdtest::WritePatternFile(a / kHugeFile, kHugeData, 5);
    fs::resize_file(a / kHugeFile, kHugeSize);
    fs::last_write_time(a / kHugeFile, fs::file_time_type::clock::now() - std::chrono::hours(1));

    Window window(s.Name(), pictures.Path());
    ASSERT_NO_FATAL_FAILURE(window.OpenInSession(run, kWidthP, kHeightP));
    ASSERT_NO_FATAL_FAILURE(window.OpenHomes());
    Copies copies(run, window);
    ASSERT_NO_FATAL_FAILURE(copies.MeasureRows());
    ASSERT_NO_FATAL_FAILURE(copies.UploadFileAndFolder());
    ASSERT_NO_FATAL_FAILURE(copies.AbortDownload());
    ASSERT_NO_FATAL_FAILURE(copies.SkipThenOverwrite());

    run.StopB();
    ASSERT_NO_FATAL_FAILURE(run.ExpectEnded());
    // A wrote a line for each file it received; past the first few its log counts them as the
    // session's file transfer ends.
    std::string unexpected;
    EXPECT_TRUE(run.A().WaitForLog("IDS_FT_SRV_MSG_WRITE_FILE repeated ")) << run.LogOfA();
    EXPECT_EQ(ReceivedFileLines(run.A().LogLines(), a, sent, unexpected), sent.size()) << run.LogOfA();
    EXPECT_EQ(unexpected, "");
    run.StopA();
}

TEST(FileTransferWindowCopiesEndToEndTest, AFileAndAFolderGoToAWholeAnAbortedDownloadStopsAndAnExistingFileIsSkippedOrOverwritten)
{
    rdtest::RunInOwnNetworkNamespace(CopiesBothWaysAnAbortAndTheOverwriteQuestion);
}

} // namespace
} // namespace filetransferwindowcopiesendtoendtest

#endif
