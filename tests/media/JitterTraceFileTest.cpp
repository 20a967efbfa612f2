/*
 * Checks the scripts that JitterBufferObserver writes, the names it accepts for a trace, and how a
 * single MatlabTraceFile behaves when it is disabled or full. The observer spreads its calls over
 * three files, one each for gets, put starts and put ends. The closing bracket is written when the
 * writer goes away, so the tests end the writer's block before they read a file.
 */
#include "media/stats/JitterBufferObserver.h"
#include "media/stats/MatlabTraceFile.h"

#include "ScopedUserSettings.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using rdmultimedia::JitterBufferObserver;
using rdmultimedia::TraceFileWriter;

TEST(JitterTraceFileTest, TheObserverWritesThreeScriptsThatEndInTheClosingBracket)
{
    rdtest::LogCapture log(0);
    const auto folder = rdtest::LogFolder::Directory();
    {
        JitterBufferObserver observer;
        ASSERT_TRUE(observer.Start(L"chan-1"));
        // The time column counts the gets so far: both puts come before the first get and carry 0,
        // while the gets carry 1 and 2. Latencies are rounded to the nearest whole number, so 3.6
        // gives 4, 4.4 gives 4 and -0.2 gives 0.
        observer.OnPutStart(1234, 5, 3.6, 2);
        observer.OnPutEnd(1234, 5, 3.6, 3);
        observer.OnGet(0, 1234, 0, 5, 4.4, 3);
        observer.OnGet(3, 1235, 2, 5, -0.2, 0);
    }
    // Only the file for gets starts with the list of result values, since only its rows have a
    // result column.
    EXPECT_EQ(rdtest::LogFolder::ReadFile(folder / "JBB_chan-1-GE-mat.m"),
              "%See JitterBufferObserver::WriteResultValueMapping()\n"
              "ResultSourcePacket = 0;\n"
              "ResultNextSourcePacketReasonMissingSourcePacket = 2;\n"
              "ResultEmptyReasonEmptyBuffer = 1;\n"
              "ResultEmptyReasonMissingSourcePacket = 3;\n"
              "ResultEmptyReasonInsertion = 4;\n"
              "ResultEmptyReasonStatusRampingUp = 5;\n"
              "ResultEmptyReasonStatusShut = 6;\n"
              "GetEnd = [\n"
              "%consumerTime\n%getResult\n%frameStamp\n%numberOfDeletionsSinceLastGet\n%targetLatency\n%latency\n"
              "%bufferedWindowSize\n"
              "1, 0, 1234, 0, 5, 4, 3, ;\n"
              "2, 3, 1235, 2, 5, 0, 0, ;\n"
              "];");
    const std::string columns = "%consumerTime\n%frameStamp\n%targetLatency\n%latency\n%bufferedWindowSize\n";
    EXPECT_EQ(rdtest::LogFolder::ReadFile(folder / "JBB_chan-1-PS-mat.m"), "PutStart = [\n" + columns + "0, 1234, 5, 4, 2, ;\n];");
    EXPECT_EQ(rdtest::LogFolder::ReadFile(folder / "JBB_chan-1-PE-mat.m"), "PutEnd = [\n" + columns + "0, 1234, 5, 4, 3, ;\n];");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "JBB_chan-1-GE-mat.m").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(JitterTraceFileTest, NamesAreCutToASafeSetAndPathsAreRefused)
{
    struct Case {
        std::wstring name;
        // Empty means that the name is refused, which is not the same as a name cleaned to
        // nothing: that one becomes "std".
        std::optional<std::wstring> cleaned;
    };
    // Spaces, line breaks, semicolons and letters such as ü are dropped, while a slash, a
    // backslash or ".." refuses the whole name. The last case shows that the dots are judged after
    // the cleaning: ".\n." turns into ".." only once its line break is gone.
    for (const Case& c : {Case{L"std", L"std"}, Case{L"", L"std"}, Case{L"Peter Müller - V3", L"PeterMller-V3"},
                          Case{L"a\nb;c", L"abc"}, Case{L"../../x", std::nullopt}, Case{L"a/b", std::nullopt},
                          Case{L"a\\b", std::nullopt}, Case{L"..", std::nullopt}, Case{L".\n.", std::nullopt}})
        EXPECT_EQ(TraceFileWriter::CleanTraceName(c.name), c.cleaned) << rdhelper::WStringToUtf8(c.name);

    rdtest::LogCapture log(0);
    JitterBufferObserver observer;
    EXPECT_FALSE(observer.Start(L"../../x"));
    EXPECT_FALSE(observer.Start(L"a/b"));
    EXPECT_FALSE(observer.GetEnd().IsOpen());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JitterRecorder unable to create logfile: trace name refused"), 2);
    // Nothing outside the log folder, nothing but the log inside it.
    EXPECT_FALSE(std::filesystem::exists(rdtest::LogFolder::Directory().parent_path().parent_path() / "JBB_x-GE-mat.m"));
    // Searching backwards from position 0 can match only at the very start, so npos means that the
    // name does not begin with "JBB_".
    for (const auto& entry : std::filesystem::directory_iterator(rdtest::LogFolder::Directory()))
        EXPECT_EQ(entry.path().filename().string().rfind("JBB_", 0), std::string::npos) << entry.path();
}

// The link is left alone and the trace goes to the private folder.
TEST(JitterTraceFileTest, ALinkInThePlaceOfATraceIsNotFollowed)
{
    rdtest::LogCapture log(0);
    const auto folder = rdtest::LogFolder::Directory();
    const auto target = log.Root() / "elsewhere";
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, folder / "JBB_std-GE-mat.m");
    {
        JitterBufferObserver observer;
        // Without a name the trace is called "std", so its file for gets meets the planted link.
        observer.Start();
        observer.OnGet(0, 1, 0, 1, 1, 1);
    }
    EXPECT_EQ(rdtest::LogFolder::ReadFile(target), "keep");
    // One line, because only one of the three files finds its place taken.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Failed to create JitterRecord logfile in"), 1);
}

TEST(JitterTraceFileTest, ADisabledWriterOpensNothingAndAFullOneKeepsItsBound)
{
    rdtest::LogCapture log(0);
    rdtest::ScopedUserSettings settings;
    settings.Set(rdshared::UserSettingsKeys::MultiMedia_AudioJitterTraceMaxMB, int32_t(2));
    const auto folder = rdtest::LogFolder::Directory();
    // The template argument is the number of columns, and false disables the file: Open then
    // returns false and a row is dropped without an error.
    rdmultimedia::MatlabTraceFile<5> disabled(L"PutEnd", false);
    EXPECT_FALSE(disabled.Open(folder / "disabled.m"));
    disabled.WriteRow({1, 2, 3, 4, 5});
    EXPECT_FALSE(std::filesystem::exists(folder / "disabled.m"));

    {
        rdmultimedia::MatlabTraceFile<7> file(L"GetEnd", true);
        ASSERT_TRUE(file.Open(folder / "full.m"));
        file.WriteHeader();
        // Values near the ends of the range make long rows, so fewer are needed to fill 2 MB. One
        // row takes 80 characters, well inside the 200 bytes of slack allowed below.
        const std::array<int32_t, 7> row = {2147483647, -2147483647, 2147483647, -2147483647, 2147483647, -2147483647, 1};
        while (!file.Writer().IsTruncated())
            file.WriteRow(row);
        file.WriteRow(row);
    }
    const auto size = std::filesystem::file_size(folder / "full.m");
    EXPECT_LE(size, uint64_t(2) << 20);
    EXPECT_GT(size, (uint64_t(2) << 20) - 200);
    const std::string text = rdtest::LogFolder::ReadFile(folder / "full.m");
    // The bracket still has to fit below the bound, so rows must stop early enough to leave room
    // for it; a file cut in mid-row would not end like this.
    EXPECT_EQ(text.substr(text.size() - 4), ";\n];");
    // The row written after the bound was reached adds no second line.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "reached"), 1);
}

} // namespace
