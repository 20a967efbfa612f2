/*
 * Checks the text and binary form of single records, then whole traces that JitterLog and
 * JitterRecorder write to disk. The fixture holds a log capture, scoped settings and a removed
 * XDG_RUNTIME_DIR for the length of a test, so where a trace lands depends on what the test sets
 * up. Feed sends a fixed series of events into a log, and the tests compare the resulting file
 * byte by byte or by size. File contents are read back only after the recorder has been closed or
 * destroyed.
 */
#include "core/Logging.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/ControlDataMuteChannel.h"
#include "media/audio/JitterLog.h"
#include "media/stats/JitterRecord.h"
#include "media/stats/JitterRecorder.h"
#include "media/stats/TraceFileLocation.h"

#include "ScopedUserSettings.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using rdmultimedia::JitterLog;
using rdmultimedia::JitterRecord;
using rdmultimedia::JitterRecorder;
namespace K = rdshared::UserSettingsKeys;

JitterRecord Record(uint8_t type, uint32_t value, int64_t time)
{
    JitterRecord record;
    record.type = type;
    record.value = value;
    record.time = time;
    return record;
}

// Dumps 13 bytes of a buffer filled with ee beforehand, so bytes that WriteBinary leaves alone
// stay visible. With a length of 12, one short of a record, the dump is all ee: a record is
// written whole or not at all.
std::string Binary(const JitterRecord& record, uint32_t length = JitterRecord::kBinarySize)
{
    uint8_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0xee);
    record.WriteBinary(buffer, length);
    return rdtest::ToHex(buffer, 13);
}

TEST(JitterRecordTest, TextLinesAndTheThirteenBytes)
{
    // The line break stands at the front of a record, so it is the first record that ends the
    // header line, and a text file has no line break at its end.
    EXPECT_EQ(JitterRecord().ToText(), "\n  Ud\t         0\t                 0\t");
    EXPECT_EQ(Record(1, 7, 1000000).ToText(), "\n Put\t         7\t           1000000\t");
    EXPECT_EQ(Record(2, 5, -3).ToText(), "\n  On\t         5\t                -3\t");
    struct Case {
        uint8_t type;
        const char* name;
    };
    // Both 9 and 255 read "Na", so a type byte without a name of its own still gives printable
    // text. The failure message casts the type to int because a uint8_t would print as a
    // character.
    for (const Case& c : {Case{0, "Ud"}, Case{3, "Off"}, Case{4, "PRe"}, Case{5, "PMi"}, Case{6, "PDu"}, Case{7, "Mu"},
                          Case{9, "Na"}, Case{100, "TFe"}, Case{101, "TRe"}, Case{255, "Na"}})
        EXPECT_STREQ(Record(c.type, 0, 0).TypeName(), c.name) << int(c.type);

    // One byte of type, four of value, eight of time, the low byte first: 258 is 0x0102 and comes
    // out as 02 01.
    EXPECT_EQ(Binary(Record(2, 1, 258)), "02 01 00 00 00 02 01 00 00 00 00 00 00");
    EXPECT_EQ(Binary(Record(1, 258, 1)), "01 02 01 00 00 01 00 00 00 00 00 00 00");
    EXPECT_EQ(Binary(Record(1, 258, 1), 12), "ee ee ee ee ee ee ee ee ee ee ee ee ee");
}

// Sets or removes an environment variable for one test.
class ScopedEnvironment {
public:
    // The old value is copied into a string before the change, because the pointer from getenv may
    // not outlive setenv. If the variable was not set, m_old stays empty and the destructor
    // removes the variable again. A null value means remove.
    ScopedEnvironment(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnvironment() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

class JitterTraceTest : public ::testing::Test {
protected:
    std::string Read(const fs::path& path) { return rdtest::LogFolder::ReadFile(path); }
    // The file's text with the header's date and time replaced by "<time>".
    std::string WithoutTime(const std::string& text)
    {
        return std::regex_replace(text, std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}"), "<time>");
    }
    // Gives four records in this order: Put with 258, Off with 0, Mu with 9 and TRe with 0. The
    // tests find records by this order, so a new event here shifts their offsets and sizes.
    void Feed(JitterLog& log)
    {
        auto frame = std::make_shared<rdmultimedia::AudioFrameEncoded>();
        frame->SetSequenceNumber(258);
        log.OnData(frame);
        log.OnData(std::make_shared<MultimediaPipeline::ControlDataSenderStatus>(false));
        log.OnData(std::make_shared<rdmultimedia::ControlDataMuteChannel>(9));
        log.OnTick(true);
    }

    // A value from the user's session would send the fallback traces to that folder instead of the
    // temporary one that the tests expect.
    ScopedEnvironment runtime{"XDG_RUNTIME_DIR", nullptr};
    rdtest::LogCapture log{0};
    rdtest::ScopedUserSettings settings;
    // Members are built in the order of their declaration, so this must stay below the log
    // capture: further up, the directory would be asked for before the capture exists.
    const fs::path folder = rdtest::LogFolder::Directory();
};

// Text files: the marker, the header line without a line end, then one line per record.
TEST_F(JitterTraceTest, TheModeChoosesTextBinaryOrNothing)
{
    settings.Set(K::MultiMedia_AudioJitterLoggingMode, int32_t(3));
    {
        JitterLog trace;
        trace.Open(L"x", L"x");
        Feed(trace);
    }
    // The pattern wants exactly 16 digits, the length of a present-day time in microseconds since
    // 1970. A time in milliseconds has 13 digits, would not be replaced, and would fail the
    // comparison below.
    const std::string text = std::regex_replace(WithoutTime(Read(folder / "JitterLog-x.log")),
                                                std::regex("\t +[0-9]{16}\t"), "\t<us>\t");
    EXPECT_EQ(text, "T<time>\tx\n Put\t       258\t<us>\t\n Off\t         0\t<us>\t\n  Mu\t         9\t<us>\t\n TRe\t         0\t<us>\t");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JitterRecorder write log to " + (folder / "JitterLog-x.log").string()), 1);

    // Modes 1 and 4 give the same binary layout, so one set of checks serves both; the mode in the
    // name keeps their files apart.
    for (int32_t mode : {1, 4}) {
        settings.Set(K::MultiMedia_AudioJitterLoggingMode, mode);
        const std::string name = "m" + std::to_string(mode);
        {
            JitterLog trace;
            trace.Open(rdhelper::Utf82WString(name), L"head");
            Feed(trace);
        }
        const std::string bytes = Read(folder / ("JitterLog-" + name + ".data"));
        // "B", the header's length, "<23 characters of time>\thead", the record size, 4 records.
        ASSERT_EQ(bytes.size(), 1 + 4 + 28 + 4 + 4 * 13u) << mode;
        // 0x1c is 28, the header's length: 23 characters of time, one tab and the four of "head".
        // The header starts at 5, so its tab is at 5 + 23 = 28 and the record size follows at 5 +
        // 28 = 33.
        EXPECT_EQ(rdtest::ToHex(bytes.substr(0, 5)), "42 1c 00 00 00");
        EXPECT_EQ(bytes.substr(28, 5), "\thead");
        EXPECT_EQ(rdtest::ToHex(bytes.substr(33, 4)), "0d 00 00 00");
        EXPECT_EQ(rdtest::ToHex(bytes.substr(37, 5)), "01 02 01 00 00");
        // The records start at 37 and take 13 bytes each, so the fourth is at 76. Its type 0x65 is
        // 101, TRe.
        EXPECT_EQ(rdtest::ToHex(bytes.substr(37 + 3 * 13, 5)), "65 00 00 00 00");
    }

    settings.Set(K::MultiMedia_AudioJitterLoggingMode, int32_t(0));
    JitterLog off;
    off.Open(L"off", L"off");
    // A log that opened no file still accepts events and drops them.
    Feed(off);
    EXPECT_FALSE(off.IsOpen());
    EXPECT_FALSE(fs::exists(folder / "JitterLog-off.data"));
}

TEST_F(JitterTraceTest, ANameWithSlashesAndDotsGivesAPlainFileInTheFolder)
{
    settings.Set(K::MultiMedia_AudioJitterLoggingMode, int32_t(1));
    JitterLog trace;
    // The slashes, the space and the line break are dropped and the dots stay, which turns the
    // name into "....xy". With no slash left, the dots are ordinary characters of one file name
    // and cannot lead to a parent folder.
    trace.Open(L"../../x/ y\n", L"h");
    ASSERT_TRUE(trace.IsOpen());
    EXPECT_EQ(fs::path(trace.GetPath()), folder / "JitterLog-....xy.data");
    EXPECT_FALSE(fs::exists(folder.parent_path().parent_path() / "x"));
}

// A file in the log folder cannot be made (a folder stands in its place: root writes everywhere
// else): the trace goes to $XDG_RUNTIME_DIR when that is private, else to a private mkdtemp folder.
TEST_F(JitterTraceTest, WhereTheLogFolderFailsTheTraceGoesToAPrivateFolder)
{
    fs::create_directories(folder / "JitterLog-x.data");
    JitterRecorder recorder;
    ASSERT_TRUE(recorder.Open(JitterRecorder::kBinary, L"JitterLog-x"));
    const fs::path made = fs::path(recorder.GetPath()).parent_path();
    EXPECT_EQ(made.parent_path(), log.Root() / "tmp");
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    // The word struct is needed here, since the function stat hides the type of the same name.
    struct stat info {};
    ASSERT_EQ(::stat(recorder.GetPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    recorder.Close();

    const fs::path runtime = log.Root() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // The fixture has already removed the variable, so at the end of the test this object removes
    // it again, and the fixture's own object then restores the value from before the test.
    ScopedEnvironment private_runtime("XDG_RUNTIME_DIR", runtime.c_str());
    ASSERT_TRUE(recorder.Open(JitterRecorder::kBinary, L"JitterLog-x"));
    EXPECT_EQ(fs::path(recorder.GetPath()), runtime / "JitterLog-x.data");
    recorder.Close();

    // A runtime folder that others may write is not private.
    fs::permissions(runtime, fs::perms::all);
    ASSERT_TRUE(recorder.Open(JitterRecorder::kBinary, L"JitterLog-x"));
    // The same folder as in the first Open: the private folder is made once and then used again.
    EXPECT_EQ(fs::path(recorder.GetPath()).parent_path(), made);
    // Three, because each Open tries the log folder first and fails there before it turns to a
    // fallback.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Failed to create JitterRecord logfile in " + (folder / "JitterLog-x.data").string()), 3);
}

TEST_F(JitterTraceTest, APlantedLinkIsNotFollowedAndAnotherUsersFileIsRefused)
{
    const fs::path target = log.Root() / "elsewhere";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, folder / "JitterLog-link.data");
    std::ofstream(folder / "JitterLog-theirs.data") << "theirs";
    // Giving a file to another user takes root rights; without them the assertion ends the test
    // here.
    ASSERT_EQ(::chown((folder / "JitterLog-theirs.data").c_str(), 4242, 4242), 0);
    // A hard link to a file of ours elsewhere passes the owner test; writing would change that file.
    const fs::path linked = log.Root() / "linked";
    std::ofstream(linked) << "mine";
    fs::create_hard_link(linked, folder / "JitterLog-hard.data");
    // A FIFO of another user that nobody reads: opening it must not wait for a reader.
    ASSERT_EQ(::mkfifo((folder / "JitterLog-fifo.data").c_str(), 0666), 0);
    ASSERT_EQ(::chown((folder / "JitterLog-fifo.data").c_str(), 4242, 4242), 0);

    // Open succeeds for all four names, but in another folder. One record is written each time, so
    // that a trace that did reach the planted target would show up as changed content in the
    // checks after the loop.
    for (const char* name : {"JitterLog-link", "JitterLog-theirs", "JitterLog-hard", "JitterLog-fifo"}) {
        JitterRecorder recorder;
        ASSERT_TRUE(recorder.Open(JitterRecorder::kBinary, rdhelper::Utf82WString(name))) << name;
        EXPECT_NE(fs::path(recorder.GetPath()).parent_path(), folder) << name;
        recorder.WriteRecord(Record(1, 2, 3));
    }
    EXPECT_EQ(Read(target), "keep");
    EXPECT_EQ(Read(folder / "JitterLog-theirs.data"), "theirs");
    EXPECT_EQ(Read(linked), "mine");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "JitterLog-theirs.data is not a file of this user, not written"), 1);
}

TEST_F(JitterTraceTest, AFileStopsAtTheBoundOfItsSettingWithOneLine)
{
    // Read before the setting is changed, so this is the default bound of 64 MB.
    EXPECT_EQ(rdmultimedia::TraceFileLocation::SizeBound(), uint64_t(64) << 20);
    settings.Set(K::MultiMedia_AudioJitterTraceMaxMB, int32_t(1));
    JitterRecorder recorder;
    ASSERT_TRUE(recorder.Open(JitterRecorder::kText, L"bound"));
    // Writes until the recorder itself reports the bound. The extra record after the loop must
    // neither grow the file nor log a second line.
    while (!recorder.IsTruncated())
        recorder.WriteRecord(Record(1, 7, 1000000));
    recorder.WriteRecord(Record(1, 7, 1000000));
    recorder.Close();
    const auto size = fs::file_size(folder / "bound.log");
    EXPECT_LE(size, uint64_t(1) << 20);
    // A record line is shorter than 64 bytes, so the file may end less than one line short of the
    // bound, but not sooner.
    EXPECT_GT(size, (uint64_t(1) << 20) - 64);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "reached its bound of 1048576 bytes"), 1);

    // Traces append: a second trace of the same name finds the file full.
    ASSERT_TRUE(recorder.Open(JitterRecorder::kText, L"bound"));
    recorder.WriteRecord(Record(1, 7, 1000000));
    recorder.Close();
    EXPECT_LE(fs::file_size(folder / "bound.log"), uint64_t(1) << 20);
    // The line is logged once for each trace, not once for each file, so the second Open brings
    // the total to two.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "reached its bound of 1048576 bytes"), 2);
}

} // namespace
