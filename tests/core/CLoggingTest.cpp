#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/MACAddressSelection.h"
#include "core/MID.h"
#include "core/SystemInfo.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/UserIdentity.h"
#include "platform/MonotonicClock.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

using namespace rdhelper;
namespace fs = std::filesystem;

namespace {

class CLoggingTest : public ::testing::Test {
protected:
    fs::path Dir() const { return rdtest::LogFolder::Directory(); }
    fs::path MainFile() const { return Dir() / WStringToUtf8(CLogging::GetLogFileName()); }
    fs::path OldFile() const { return Dir() / WStringToUtf8(CLogging::GetOldLogFileName()); }
    std::vector<std::string> Lines() const { return rdtest::LogFolder::ReadLines(MainFile()); }

    // The text of a formed line: what follows the level marker.
    static std::string TextOf(const std::string& line)
    {
        static const std::regex form(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ .\d+.{3}(.*)$)");
        std::smatch match;
        return std::regex_match(line, match, form) ? match[1].str() : "<unformed: " + line + ">";
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const auto& line : Lines())
            texts.push_back(TextOf(line));
        return texts;
    }

    // The line a user reads on stderr.
    static std::string Notice(const std::string& text)
    {
        return std::string(program_invocation_short_name) + ": " + text + "\n";
    }
    // Files where the private fallback folders would be made, for root and for a user.
    void BlockFallbackFolders() const
    {
        fs::remove_all(m_folder.Root() / "tmp");
        std::ofstream(m_folder.Root() / "tmp") << "x";
        fs::create_directories(m_folder.Root() / "machine");
        std::ofstream(m_folder.Root() / "machine" / "run") << "x";
    }

    rdtest::LogFolder m_folder;
    CLogging m_logger;
};

} // namespace

TEST_F(CLoggingTest, QueuesUntilSwitchedOnAndFiltersAtFlushTime)
{
    m_logger.Write(100, L"queued info");
    m_logger.Write(50, L"queued debug");
    EXPECT_EQ(m_logger.PendingCount(), 3u);
    EXPECT_FALSE(fs::exists(MainFile()));

    m_logger.SetLogLevel(100);
    m_logger.SetState(true);
    EXPECT_EQ(Lines().size(), 0u) << "the queue goes out in front of the next line";
    m_logger.Write(100, L"next");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Logger started.", "queued info", "next"}));
    EXPECT_EQ(m_logger.PendingCount(), 0u);
    EXPECT_EQ(m_logger.GetLogFilePath(), Utf8ToWString(MainFile().string()));
}

TEST_F(CLoggingTest, SwitchingOffDiscardsTheQueueAndDropsLines)
{
    m_logger.SetState(false);
    EXPECT_EQ(m_logger.PendingCount(), 0u);
    m_logger.Write(400, L"dropped");
    EXPECT_EQ(m_logger.PendingCount(), 0u);
    m_logger.SetState(true);
    m_logger.Write(100, L"written");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"written"}));
}

TEST_F(CLoggingTest, PausedLinesWaitAndFollowWhenResumed)
{
    m_logger.SetState(true);
    m_logger.Write(100, L"one");
    m_logger.SetPaused(true);
    m_logger.Write(100, L"two");
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Logger started.", "one"}));
    m_logger.SetPaused(false);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Logger started.", "one", "two"}));
}

TEST_F(CLoggingTest, QueueIsBoundedAndReportsItsDrops)
{
    for (size_t i = 0; i < CLogging::kMaxPendingLines + 5; ++i)
        m_logger.Write(100, L"line");
    EXPECT_EQ(m_logger.PendingCount(), CLogging::kMaxPendingLines);

    m_logger.SetState(true);
    m_logger.Write(100, L"last");
    const auto texts = Texts();
    ASSERT_EQ(texts.size(), CLogging::kMaxPendingLines + 2);
    EXPECT_EQ(texts.front(), "Logger started.");
    EXPECT_EQ(texts[texts.size() - 2], "CLogging::FlushPending: the queue was full, 6 lines were dropped");
    EXPECT_EQ(texts.back(), "last");
}

TEST_F(CLoggingTest, LineForm)
{
    m_logger.SetState(true);
    m_logger.Write(100, L"before marker", false, {}, false, 42);
    m_logger.SetProcessMarker(L'G');
    m_logger.Write(100, L"caf\u00e9 text", false, {}, false, 42);
    m_logger.Write(100, L"given time", false, L"2001/02/03 04:05:06.007", false, 42);
    m_logger.Write(100, L"raw text", true);

    char pid[16];
    std::snprintf(pid, sizeof pid, "%5d", static_cast<int>(getpid()));
    const std::string uid = std::to_string(getuid());
    const std::string time = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})";
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(time + " " + pid + "         42  0   before marker")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(time + " " + pid + "         42 G" + uid + "   café text")))
        << lines[2];
    EXPECT_EQ(lines[3], "2001/02/03 04:05:06.007 " + std::string(pid) + "         42 G" + uid + "   given time");
    EXPECT_EQ(lines[4], "raw text");
    const std::string text = rdtest::LogFolder::ReadFile(MainFile());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\r"), std::string::npos);

    EXPECT_EQ(CurrentTimeString(false).size(), 23u);
    EXPECT_EQ(CurrentTimeString(true).size(), 18u);
    EXPECT_TRUE(std::regex_match(WStringToUtf8(CurrentTimeString(true)), std::regex(time.substr(6))));
}

TEST_F(CLoggingTest, LevelMarkersByExactValue)
{
    m_logger.SetState(true);
    const std::vector<std::pair<int, std::string>> cases = {
        {50, "++ "}, {70, "+  "}, {100, "   "}, {200, "!  "}, {300, "!! "}, {400, "!!!"}, {150, "   "}, {0, "   "},
    };
    for (const auto& [level, marker] : cases) {
        errno = 0;
        m_logger.Write(level, L"x", false, {}, false, 7);
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i + 1].substr(lines[i + 1].size() - 4), cases[i].second + "x") << cases[i].first;
}

TEST_F(CLoggingTest, ErrorcodeOnlyFromLevel300WithErrno)
{
    m_logger.SetState(true);
    const struct {
        int level;
        int error;
        const char* ending;
    } cases[] = {
        {300, EACCES, "x, Errorcode=13"}, {400, ENOENT, "x, Errorcode=2"}, {200, EACCES, "!  x"}, {300, 0, "!! x"},
    };
    for (const auto& c : cases) {
        errno = c.error;
        m_logger.Write(c.level, L"x");
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string ending = cases[i].ending;
        EXPECT_EQ(lines[i + 1].substr(lines[i + 1].size() - ending.size()), ending) << lines[i + 1];
    }
}

TEST_F(CLoggingTest, AlternateFileWhenTheMainFileCannotBeOpened)
{
    fs::create_directories(MainFile());
    m_logger.SetState(true);
    m_logger.Write(100, L"here");
    const fs::path alternate = Dir() / WStringToUtf8(CLogging::GetAlternateLogFileName());
    EXPECT_EQ(m_logger.GetLogFilePath(), Utf8ToWString(alternate.string()));
    EXPECT_EQ(rdtest::LogFolder::ReadLines(alternate).size(), 2u);
    EXPECT_FALSE(m_logger.IsUnreachable());
}

TEST_F(CLoggingTest, UnreachableFileDropsLinesAndIsRetriedAfterFiveMinutes)
{
    rdplatform::ScopedManualClock clock;
    const fs::path alternate = Dir() / WStringToUtf8(CLogging::GetAlternateLogFileName());
    fs::create_directories(MainFile());
    fs::create_directories(alternate);
    BlockFallbackFolders();

    testing::internal::CaptureStderr();
    m_logger.SetState(true);
    m_logger.SetLogLevel(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              Notice("cannot write a log file in " + Dir().string() + " (Is a directory); no log is written"))
        << "said once, however often the file is opened again";
    EXPECT_TRUE(m_logger.IsUnreachable());
    EXPECT_EQ(m_logger.GetLogFilePath(), Utf8ToWString(Dir().string()));
    EXPECT_EQ(m_logger.PendingCount(), 0u) << "the queue is discarded";

    fs::remove(MainFile());
    clock.Advance(CLogging::kReopenIntervalMs - 1);
    m_logger.Write(100, L"too early");
    EXPECT_TRUE(m_logger.IsUnreachable());
    EXPECT_FALSE(fs::exists(MainFile()));

    clock.Advance(1);
    m_logger.Write(100, L"after");
    EXPECT_FALSE(m_logger.IsUnreachable());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("!  Couldn't access Log-File since startup"), std::string::npos) << lines[0];
    EXPECT_EQ(TextOf(lines[1]), "after");
}

TEST_F(CLoggingTest, FolderThatTakesNoFileFallsBackToThePrivateFolder)
{
    fs::create_directories(MainFile());
    fs::create_directories(Dir() / WStringToUtf8(CLogging::GetAlternateLogFileName()));
    testing::internal::CaptureStderr();
    m_logger.SetState(true);
    m_logger.Write(100, L"here");
    const fs::path fallback = WStringToUtf8(m_logger.GetLogFilePath());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              Notice("cannot write a log file in " + Dir().string() + " (Is a directory); logging to " +
                     fallback.parent_path().string() + "/ instead"));
    EXPECT_NE(fallback.parent_path(), Dir());
    EXPECT_EQ(rdtest::LogFolder::ReadLines(fallback).size(), 2u);
    EXPECT_FALSE(m_logger.IsUnreachable());
}

TEST_F(CLoggingTest, UnusableLogFolderFallsBackToAPrivateFolder)
{
    // The log folders cannot be created: a file stands where a parent folder should be.
    fs::create_directories(m_folder.Root() / "machine/var");
    std::ofstream(m_folder.Root() / "machine/var/log") << "x";
    std::ofstream(m_folder.Root() / "state") << "x";

    const fs::path expected = IsCurrentUserRootUser()
                                  ? rdplatform::Paths::MachineRunFolder()
                                  : rdplatform::Paths::TemporaryFolder() / ("rondelmark-" + std::to_string(geteuid())) / "";
    std::vector<std::string> systemLog;
    rdplatform::SystemLog::SetSinkForTesting([&systemLog](int, const std::string& text) { systemLog.push_back(text); });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    m_logger.SetState(true);
    m_logger.SetLogLevel(0);
    m_logger.GetLogDirectory();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              Notice("the log folder " + Dir().string() + " cannot be used (Not a directory); logging to " +
                     expected.string()))
        << "one line, however often the folder is asked for";
    EXPECT_EQ(systemLog, (std::vector<std::string>{"GetLogDirectory caught Exception"}));

    m_logger.Write(100, L"fallback");
    const fs::path directory = WStringToUtf8(m_logger.GetLogDirectory());
    EXPECT_EQ(directory, expected);
    struct stat st {};
    ASSERT_EQ(lstat(directory.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(rdtest::LogFolder::ReadLines(directory / WStringToUtf8(CLogging::GetLogFileName())).size(), 2u);

    // A link planted at the expected name is not followed: a fresh private folder is made instead.
    m_logger.SetState(false);
    fs::remove_all(expected);
    fs::create_directories(m_folder.Root() / "elsewhere");
    fs::create_directory_symlink(m_folder.Root() / "elsewhere", fs::path(expected).parent_path());
    m_logger.SetState(true);
    m_logger.Write(100, L"fresh");
    const fs::path fresh = WStringToUtf8(m_logger.GetLogDirectory());
    EXPECT_NE(fresh, expected);
    ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(fs::is_empty(m_folder.Root() / "elsewhere"));
    EXPECT_EQ(WStringToUtf8(m_logger.GetLogFilePath()), (fresh / WStringToUtf8(CLogging::GetLogFileName())).string());
    rdplatform::SystemLog::SetSinkForTesting({});
}

TEST_F(CLoggingTest, PlantedLinkAtTheLogFileIsRefused)
{
    fs::create_directories(Dir());
    std::ofstream(m_folder.Root() / "victim") << "keep";
    fs::create_symlink(m_folder.Root() / "victim", MainFile());
    m_logger.SetState(true);
    m_logger.Write(100, L"line");
    EXPECT_EQ(rdtest::LogFolder::ReadFile(m_folder.Root() / "victim"), "keep");
    EXPECT_EQ(m_logger.GetLogFilePath(), Utf8ToWString((Dir() / WStringToUtf8(CLogging::GetAlternateLogFileName())).string()));
}

TEST(CLoggingFunctions, SuppressedMessagesAreNeitherWrittenNorQueuedNorFormatted)
{
    CLogging& logging = CLogging::Instance();
    logging.ResetForTesting();
    logging.SetLogLevel(100);
    int evaluated = 0;
    auto text = [&evaluated] {
        ++evaluated;
        return std::wstring(L"expensive");
    };
    RD_LOG(70, text());
    Log(L"verbose", 70);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(logging.PendingCount(), 1u) << "only \"Logger started.\"";
    RD_LOG(100, text());
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(logging.PendingCount(), 2u);
    logging.ResetForTesting();
}

TEST(CLoggingFunctions, ErrorCodesExceptionsAndUtf8)
{
    struct Category : boost::system::error_category {
        const char* name() const noexcept override { return "Test"; }
        std::string message(int value) const override { return value == 61 ? "Connection refused" : "other"; }
    } category;

    rdtest::LogCapture capture;
    LogErrorCode(L"Connect", boost::system::error_code(61, category));
    LogException(boost::wformat(L"Parse %1%") % 2, std::runtime_error("bad \xC3\xA9"));
    EXPECT_EQ(Utf82WString("a\xFF" "b"), L"");
    EXPECT_EQ(Utf82WString(std::string("ab\0cd", 5)), L"ab");
    EXPECT_NO_THROW(Log(boost::wformat(L"%1% %2%") % 1, 100));

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[4].find("   Log: bad format: "), std::string::npos) << lines[4];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 15), "Logger started.");
    EXPECT_NE(lines[1].find("!! Connect errorcode: Connection refused(61)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("!! Parse 2 exception: bad é"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("!!!Utf82WString: UtfToWString failed with error boost::locale::conv::conversion_error"),
              std::string::npos)
        << lines[3];
}

TEST(CLoggingNames, LevelNamesAndFileNames)
{
    const std::vector<std::pair<int, std::wstring>> cases = {
        {-5, L"LogAll"},  {0, L"LogAll"},      {1, L"Debug"},    {50, L"Debug"},     {60, L"Verbose"},
        {70, L"Verbose"}, {71, L"Info"},       {100, L"Info"},   {101, L"Warning"},  {300, L"Error"},
        {301, L"Critical"}, {400, L"Critical"}, {401, L"Logging deactivated"},
    };
    for (const auto& [level, name] : cases)
        EXPECT_EQ(CLogging::LogLevelName(level), name) << level;
    EXPECT_EQ(CLogging::GetLogFileName(), L"Rondelmark10_Logfile.log");
    EXPECT_EQ(CLogging::GetAlternateLogFileName(), L"Rondelmark10_Logfile2.log");
    EXPECT_EQ(CLogging::GetOldLogFileName(), L"Rondelmark10_Logfile_OLD.log");
    EXPECT_EQ(CLogging::DefaultMaxLogFileSizeMiB(), 1);
}

TEST(CLoggingNames, MaxLogFileSizeEdges)
{
    CLogging logger;
    const std::vector<std::pair<uint64_t, uint64_t>> cases = {
        {0, 1048576}, {1048575, 1048576}, {1048576, 1048576}, {2097152, 2097152},
        {uint64_t(1) << 50, CLogging::kMaxLogFileSizeLimit},
    };
    for (const auto& [bytes, expected] : cases) {
        logger.SetMaxLogFileSize(bytes);
        EXPECT_EQ(logger.GetMaxLogFileSize(), expected) << bytes;
    }
    const std::vector<std::pair<int64_t, uint64_t>> mebibytes = {
        {-1, 0}, {0, 0}, {1, 1048576}, {4096, uint64_t(4096) << 20}, {5000, CLogging::kMaxLogFileSizeLimit},
    };
    for (const auto& [value, expected] : mebibytes)
        EXPECT_EQ(CLogging::MaxLogFileSizeFromMiB(value), expected) << value;
}

// Header and roll-over.

// The keys of the header lines (the lines without a time stamp that hold a key), in order.
std::vector<std::string> HeaderKeys(const std::vector<std::string>& lines)
{
    std::vector<std::string> keys;
    for (const std::string& line : lines)
        if (!line.empty() && line[0] != ' ' && !std::isdigit(static_cast<unsigned char>(line[0])))
            keys.push_back(line.substr(0, line.find(':') + 1));
    return keys;
}

// The value of the header line with the key.
std::string HeaderValue(const std::vector<std::string>& lines, const std::string& key)
{
    for (const std::string& line : lines)
        if (line.rfind(key, 0) == 0)
            return line.substr(std::max<size_t>(20, key.size()));
    return "(missing)";
}

TEST_F(CLoggingTest, StartWhileQueueingPutsTheHeaderAfterTheQueuedLines)
{
    m_logger.Write(100, L"before");
    m_logger.Start(nullptr, nullptr);
    m_logger.SetState(true);
    m_logger.Write(100, L"after");

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(TextOf(lines[0]), "Logger started.");
    EXPECT_EQ(TextOf(lines[1]), "before");
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(lines[i], std::string(20, ' '));
    EXPECT_EQ(HeaderKeys(lines), (std::vector<std::string>{"Start:", "Version:", "ID:", "Loglevel:", "Server:", "IC:",
                                                           "CPU:", "CPU extensions:", "OS:", "IP:", "Proxy-Settings:",
                                                           "UID:"}))
        << "no machine identifier, no MID lines";
    EXPECT_TRUE(std::regex_match(HeaderValue(lines, "Start:"),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} \(.*\))")));
    EXPECT_EQ(HeaderValue(lines, "Version:"), "") << "no settings object, no version";
    EXPECT_EQ(HeaderValue(lines, "Loglevel:"), "LogAll (0)");
    // This machine's own name, not the text the servers are sent.
    EXPECT_EQ(HeaderValue(lines, "OS:"),
              WStringToUtf8(GetOSDescription()) + (IsProcessor64Bit() ? " (64-bit)" : " (32-bit)"));
    EXPECT_EQ(HeaderValue(lines, "UID:"), std::to_string(getuid()));
    EXPECT_EQ(lines[17], "");
    EXPECT_EQ(TextOf(lines[18]), "after");
}

class HeaderMID : public MID {
public:
    struct NoSelection : MACAddressSelection {
        void Refresh() override {}
    };
    HeaderMID() : MID(std::make_shared<NoSelection>()) {}
    void LoadVersion() override {}
    void StoreVersion() override {}
    int32_t GetBetaVersion() override { return 0; }
};

TEST_F(CLoggingTest, HeaderTakesItsValuesFromTheSettingsAndTheMachineIdentifier)
{
    auto settings = std::make_shared<Settings>(UserDomainFlags, std::vector<std::shared_ptr<ISettingsConverter>>{});
    const auto set = [&](const wchar_t* key, const PropertyValue& value) {
        settings->SetProperty(key, value, true, PropertyChangedBy::ChangedByLogic);
    };
    set(Settings::kVersion, std::wstring(L"10.0.43320 OV"));
    set(Settings::kClientIC, int32_t(1234));
    set(Settings::kGatewayname, std::wstring(L"master.example"));
    set(Settings::kProxyType, int32_t(2));
    set(Settings::kProxyIP, std::wstring(L"10.1.2.3:8080"));
    set(Settings::kProxyUsername, std::wstring(L"proxyuser"));
    auto mid = std::make_shared<HeaderMID>();
    m_logger.SetState(true);
    m_logger.Start(settings, mid);

    const auto lines = Lines();
    EXPECT_EQ(HeaderValue(lines, "Version:"), "10.0.43320 OV");
    EXPECT_EQ(HeaderValue(lines, "IC:"), "1234");
    EXPECT_EQ(HeaderValue(lines, "Server:"), "master.example");
    EXPECT_EQ(HeaderValue(lines, "Proxy-Settings:"), "Type=2 IP=10.1.2.3:8080 User=proxyuser");
    EXPECT_EQ(HeaderValue(lines, "MID:"), "") << "the empty version 0 of a fresh identifier";
    EXPECT_EQ(HeaderValue(lines, "MIDv:"), "0");
    const auto keys = HeaderKeys(lines);
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "MID:") - std::find(keys.begin(), keys.end(), "IP:"), 1)
        << "MID follows IP";
}

TEST_F(CLoggingTest, HeaderIsWrittenWhateverTheConfiguredLevel)
{
    m_logger.SetState(true);
    m_logger.SetLogLevel(300);
    errno = 0;
    m_logger.Write(300, L"first");
    m_logger.Start(nullptr, nullptr);
    m_logger.Write(100, L"suppressed");
    errno = 0;
    m_logger.Write(300, L"after");

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(TextOf(lines[0]), "first") << "the queued line below the level is dropped";
    EXPECT_EQ(lines[1], std::string(20, ' '));
    EXPECT_EQ(HeaderValue(lines, "Loglevel:"), "Error (300)");
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(TextOf(lines[17]), "after");
    EXPECT_EQ(m_logger.GetLevel(), 300);
}

TEST_F(CLoggingTest, RollsOverOnlyWhenTheFileGrowsPastTheLimit)
{
    fs::create_directories(Dir());
    std::ofstream(OldFile()) << "stale\n";
    m_logger.SetState(true);
    m_logger.Start(nullptr, nullptr);
    m_logger.Start(nullptr, nullptr); // connects the roll-over only once

    const auto size = fs::file_size(MainFile());
    m_logger.Write(100, std::wstring(CLogging::kMinMaxLogFileSize - size - 1, L'a'), true);
    EXPECT_EQ(fs::file_size(MainFile()), CLogging::kMinMaxLogFileSize);
    EXPECT_EQ(rdtest::LogFolder::ReadFile(OldFile()), "stale\n");

    m_logger.Write(100, L"over the limit");
    EXPECT_FALSE(m_logger.IsRotating());
    const std::string old = rdtest::LogFolder::ReadFile(OldFile());
    EXPECT_GT(old.size(), CLogging::kMinMaxLogFileSize);
    EXPECT_NE(old.find("over the limit\n"), std::string::npos);
    EXPECT_EQ(old.find("stale"), std::string::npos);

    const auto lines = Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(20, ' '));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Start:", 0) == 0; }), 1);
    m_logger.StopRotation();
}

TEST_F(CLoggingTest, FailedRenameIsRetriedWhileLinesWait)
{
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& service = *CIOService::GetIOService();
    fs::create_directories(OldFile() / "blocker");
    m_logger.SetState(true);
    m_logger.Start(nullptr, nullptr);
    m_logger.Write(100, std::wstring(CLogging::kMinMaxLogFileSize, L'a'), true);

    EXPECT_TRUE(m_logger.IsRotating());
    EXPECT_FALSE(m_logger.IsPaused()) << "the roll-over's pause is no setting";
    EXPECT_TRUE(m_logger.IsRotationRetryPending());
    m_logger.Write(100, L"waiting");
    EXPECT_EQ(m_logger.PendingCount(), 1u);

    fs::remove_all(OldFile());
    clock.Advance(CLogging::kRotateRetryMs - 1);
    rdtest::RunDueTimers(service);
    EXPECT_TRUE(m_logger.IsRotating());
    clock.Advance(1);
    rdtest::RunDueTimers(service);
    EXPECT_FALSE(m_logger.IsRotating());
    EXPECT_FALSE(m_logger.IsRotationRetryPending());
    EXPECT_GT(fs::file_size(OldFile()), CLogging::kMinMaxLogFileSize);
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(TextOf(lines[0]), "waiting");
    EXPECT_EQ(lines[1], std::string(20, ' '));
    m_logger.StopRotation();
}

TEST_F(CLoggingTest, StopRotationEndsARetryAndResumes)
{
    fs::create_directories(OldFile() / "blocker");
    m_logger.SetState(true);
    m_logger.Start(nullptr, nullptr);
    m_logger.Write(100, std::wstring(CLogging::kMinMaxLogFileSize, L'a'), true);
    m_logger.Write(100, L"waiting");
    ASSERT_TRUE(m_logger.IsRotationRetryPending());

    m_logger.StopRotation();
    EXPECT_FALSE(m_logger.IsRotationRetryPending());
    EXPECT_FALSE(m_logger.IsRotating());
    EXPECT_EQ(TextOf(Lines().back()), "waiting");
    m_logger.Write(100, L"no second roll-over");
    EXPECT_FALSE(m_logger.IsRotating());
}

TEST_F(CLoggingTest, CancelledRetryLeavesANewerRetryAlone)
{
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& service = *CIOService::GetIOService();
    fs::create_directories(OldFile() / "blocker");
    m_logger.SetState(true);
    m_logger.Start(nullptr, nullptr);
    m_logger.Write(100, std::wstring(CLogging::kMinMaxLogFileSize, L'a'), true);
    ASSERT_TRUE(m_logger.IsRotationRetryPending());

    // The worker is held, so the cancelled retry completes only once a second one is armed.
    std::promise<void> holding, release;
    boost::asio::post(service, [&holding, released = release.get_future().share()] {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    m_logger.StopRotation();
    m_logger.Start(nullptr, nullptr);
    m_logger.Write(100, L"starts the second roll-over");
    ASSERT_TRUE(m_logger.IsRotating());
    release.set_value();
    rdtest::DrainService(service);
    EXPECT_TRUE(m_logger.IsRotationRetryPending());

    m_logger.Write(100, L"waiting");
    fs::remove_all(OldFile());
    clock.Advance(CLogging::kRotateRetryMs);
    rdtest::RunDueTimers(service);
    EXPECT_FALSE(m_logger.IsRotating());
    EXPECT_FALSE(m_logger.IsRotationRetryPending());
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(TextOf(lines[0]), "waiting");
    EXPECT_EQ(lines[1], std::string(20, ' '));
    m_logger.StopRotation();
}
