// Values between the interface and the back end: dates and back-end times, version parts, the
// logged-in users, participant numbers, SHA-1 texts, encrypted strings and identifier holders.
#include "ui/kit/CFTypeHolder.h"
#include "ui/kit/DateVersionHelpers.h"
#include "ui/kit/GUIEnvironment.h"
#include "ui/kit/ParticipantNumber.h"
#include "ui/kit/StringEncryption.h"

#include "core/VersionString.h"
#include "crypto/StoredBytesAES.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

namespace interfacevaluestest {
namespace {

namespace pt = boost::posix_time;
using boost::gregorian::date;
using rdgui::InterfaceDate;

InterfaceDate At(int64_t seconds) { return InterfaceDate(std::chrono::seconds(seconds)); }

// The local zone for one test; the previous one comes back after it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

TEST(DatesAndTimes, ConvertBetweenInterfaceAndBackEnd)
{
    const ScopedTimeZone zone("UTC0");
    // 2015-06-30 14:37:52 GMT: the wall clock to the minute.
    EXPECT_EQ(rdgui::PTimeOfDate(At(1435675072)), pt::ptime(date(2015, 6, 30), pt::hours(14) + pt::minutes(37)));
    // Two hours ahead of GMT: moved back two hours first.
    EXPECT_EQ(rdgui::PTimeOfDateInTimeZone(At(1435675072), 7200), pt::ptime(date(2015, 6, 30), pt::hours(12) + pt::minutes(37)));
    EXPECT_TRUE(rdgui::PosixTimeWithDate(std::nullopt).is_not_a_date_time());
    EXPECT_EQ(rdgui::PosixTimeWithDate(At(0)), pt::ptime(date(1970, 1, 1)));
    // Out of the calendar's years: not_a_date_time, no exception.
    EXPECT_TRUE(rdgui::PTimeOfDate(At(-20000000000)).is_not_a_date_time()) << "year 1336";
    EXPECT_TRUE(rdgui::PTimeOfDate(At(300000000000)).is_not_a_date_time()) << "year 11476";

    struct Case {
        pt::ptime time;
        int64_t seconds;
    };
    for (const Case& c : {Case{pt::ptime(date(1970, 1, 1), pt::microseconds(59999999)), 59},
                          Case{pt::ptime(date(1969, 12, 31), pt::hours(23) + pt::minutes(59) + pt::seconds(59) + pt::milliseconds(500)), 0},
                          Case{pt::ptime(date(1969, 12, 31), pt::hours(23) + pt::minutes(59) + pt::seconds(58)), -2},
                          // Past 2038 and far into the future: the count no longer wraps at 32 bits.
                          Case{pt::ptime(date(2038, 1, 19), pt::hours(3) + pt::minutes(14) + pt::seconds(8)), 2147483648LL},
                          Case{pt::ptime(date(2200, 1, 1)), 7258118400LL}}) {
        const std::optional<InterfaceDate> converted = rdgui::DateFromPTime(c.time);
        ASSERT_TRUE(converted) << c.time;
        EXPECT_EQ(rdgui::SecondsSince1970(*converted), c.seconds) << c.time;
    }
    // And back: a date after 2038 gives its own time again.
    EXPECT_EQ(rdgui::PTimeOfDate(*rdgui::DateFromPTime(pt::ptime(date(2100, 3, 1), pt::hours(8)))),
              pt::ptime(date(2100, 3, 1), pt::hours(8)));
    for (const pt::ptime special : {pt::ptime(pt::not_a_date_time), pt::ptime(pt::pos_infin), pt::ptime(pt::neg_infin)})
        EXPECT_FALSE(rdgui::DateFromPTime(special)) << special;
}

TEST(DatesAndTimes, PTimeIsLocalWallClock)
{
    const ScopedTimeZone zone("XST-3");
    EXPECT_EQ(rdgui::PTimeOfDate(At(1435675072)), pt::ptime(date(2015, 6, 30), pt::hours(17) + pt::minutes(37)));
}

TEST(DatesAndTimes, NextFullHour)
{
    const int64_t tenAM = 1435658400; // 2015-06-30 10:00:00 GMT
    EXPECT_EQ(rdgui::SecondsSince1970(rdgui::DateForNextFullHour(At(tenAM + 20 * 60))), tenAM + 3600);
    EXPECT_EQ(rdgui::SecondsSince1970(rdgui::DateForNextFullHour(At(tenAM))), tenAM + 3600);
    EXPECT_EQ(rdgui::SecondsSince1970(rdgui::DateForNextFullHour(At(tenAM - 1))), tenAM);
    EXPECT_EQ(rdgui::SecondsSince1970(rdgui::DateForNextFullHour(At(-3600 - 1800))), -3600) << "before 1970 as well";
    const int64_t later = rdgui::SecondsSince1970(rdgui::DateForNextFullHour());
    EXPECT_EQ(later % 3600, 0);
    EXPECT_GT(later, std::time(nullptr));
}

TEST(VersionParts, OfDottedTexts)
{
    struct Case {
        const char* text;
        uint32_t major, minor, build;
    };
    for (const Case& c : {Case{"10.0.1234", 10, 0, 1234}, Case{"10", 10, 0, 0}, Case{"", 0, 0, 0},
                          Case{"abc.5", 0, 5, 0}, Case{"1.2.3.4.5", 1, 2, 3}, Case{"15.2a.7beta", 15, 2, 7},
                          Case{"..9", 0, 0, 9}, Case{"-3.99999999999.1", 0, 4294967295u, 1}, Case{" 7. 8", 7, 8, 0}}) {
        EXPECT_EQ(rdgui::MajorVersionOfText(c.text), c.major) << c.text;
        EXPECT_EQ(rdgui::MinorVersionOfText(c.text), c.minor) << c.text;
        EXPECT_EQ(rdgui::BuildNumberOfText(c.text), c.build) << c.text;
    }
}

TEST(VersionParts, OfTheVersionDefault)
{
    using rdgui::GUIEnvironment;
    EXPECT_EQ(GUIEnvironment::TrimmedVersion(L"  10.0.1 Beta \n"), L"10.0.1 Beta");
    EXPECT_EQ(GUIEnvironment::TrimmedVersion(std::nullopt), L"");
    EXPECT_TRUE(GUIEnvironment::IsBetaVersion(L"10.0.1 Beta\t"));
    EXPECT_FALSE(GUIEnvironment::IsBetaVersion(L"10.0.1 beta"));
    EXPECT_FALSE(GUIEnvironment::IsBetaVersion(std::nullopt)) << "no default is no beta";
    EXPECT_EQ(GUIEnvironment::bundleVersion(), rdhelper::kBuildVersionNumber);
}

// A login-records file of the given sessions: user name and record type.
void WriteRecords(const std::filesystem::path& path, const std::vector<std::pair<std::string, short>>& sessions)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    for (const auto& [user, type] : sessions) {
        utmpx record{};
        record.ut_type = type;
        std::strncpy(record.ut_user, user.c_str(), sizeof(record.ut_user));
        std::fwrite(&record, sizeof(record), 1, file);
    }
    std::fclose(file);
}

TEST(LoggedInUsers, CountsDistinctNamesOfLoginSessions)
{
    rdtest::ScratchFolder folder;
    const std::filesystem::path records = folder.Path() / "utmp";
    WriteRecords(records, {{"ada", USER_PROCESS}, {"bea", USER_PROCESS}, {"ada", USER_PROCESS},
                           {"reboot", BOOT_TIME}, {"LOGIN", LOGIN_PROCESS}, {"gone", DEAD_PROCESS}});
    EXPECT_EQ(rdgui::LoggedInUserCount(records.c_str()), 2u) << "two sessions of one user count once";
    WriteRecords(records, {});
    EXPECT_EQ(rdgui::LoggedInUserCount(records.c_str()), 0u) << "nobody logged in is nobody";
    EXPECT_EQ(rdgui::LoggedInUserCount((folder.Path() / "missing").c_str()), 0u);
}

TEST(ParticipantNumbers, RoundTripInSixtyFourBits)
{
    const rdhelper::ParticipantIdentifier id(5, 1);
    EXPECT_EQ(rdgui::NumberWithParticipantIdentifier(id), 4294967301LL);
    EXPECT_EQ(rdgui::ParticipantIdentifierValue(4294967301LL), id);
    const rdhelper::ParticipantIdentifier all = rdgui::ParticipantIdentifierValue(-1);
    EXPECT_EQ(all.GetLow(), 4294967295u);
    EXPECT_EQ(uint32_t(all.GetHigh()), 4294967295u);
    EXPECT_EQ(rdgui::NumberWithParticipantIdentifier(all), -1);
    const rdhelper::ParticipantIdentifier high(0x89abcdefu, int32_t(0x80000001u));
    EXPECT_EQ(rdgui::ParticipantIdentifierValue(rdgui::NumberWithParticipantIdentifier(high)), high);
}

TEST(Sha1Text, LowerCaseHexOfTheDigest)
{
    EXPECT_EQ(rdgui::Sha1Hex(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const std::string abc = "abc";
    EXPECT_EQ(rdgui::Sha1Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
}

std::optional<std::wstring> Decrypted(const rdhelper::ByteArrayTuple& data, const uint8_t (&key)[32])
{
    return rdgui::StringEncryption::DecryptedString(data.begin(), data.length, key);
}

TEST(StringEncryption, NewFormUnderTheMachineKeyAndOldFormStillRead)
{
    using rdgui::StringEncryption;
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(i * 7);
    for (const std::wstring text : {std::wstring(L""), std::wstring(L"secret"), std::wstring(L"gr\u00fc\u00dfe \U0001F600")}) {
        const rdhelper::ByteArrayTuple sealed = StringEncryption::EncryptedData(text, key);
        // Magic, IV, the units with their zero, tag.
        EXPECT_EQ(sealed.length, 4 + 12 + 4 * (text.size() + 1) + 16);
        EXPECT_EQ(Decrypted(sealed, key), text);
        EXPECT_FALSE(StringEncryption::EncryptedData(text, key) == sealed) << "a fresh IV each time";
        // The older form: 4 × (length + 1) bytes, zero-padded to 16, under the settings' key.
        const rdhelper::ByteArrayTuple legacy = StringEncryption::LegacyEncryptedData(text);
        EXPECT_EQ(legacy.length, (4 * (text.size() + 1) + 15) / 16 * 16);
        EXPECT_EQ(Decrypted(legacy, key), text);
    }
    // What does not decode gives nothing: altered bytes, another key, lengths of neither form,
    // old-form bytes without a zero unit.
    rdhelper::ByteArrayTuple altered = StringEncryption::EncryptedData(L"secret", key);
    altered.data[20] ^= 1;
    EXPECT_FALSE(Decrypted(altered, key));
    uint8_t other[32] = {};
    EXPECT_FALSE(Decrypted(StringEncryption::EncryptedData(L"secret", key), other));
    EXPECT_FALSE(StringEncryption::DecryptedString(nullptr, 0, key));
    const uint8_t junk[17] = {'R', 'D', 'S', 'G'};
    EXPECT_FALSE(StringEncryption::DecryptedString(junk, sizeof(junk), key));
    uint8_t full[16];
    std::memset(full, 'x', sizeof(full));
    uint32_t length = sizeof(full);
    const auto noZero = rdhelper::EncryptStoredBytes(full, length, 0);
    EXPECT_FALSE(StringEncryption::DecryptedString(noZero.get(), length, key));
}

TEST(StringEncryption, MachineKeyIsMadeOncePrivately)
{
    rdtest::ScratchFolder folder;
    uint8_t first[32];
    uint8_t second[32];
    ASSERT_TRUE(rdgui::StringEncryption::MachineKey(first, folder.Path()));
    ASSERT_TRUE(rdgui::StringEncryption::MachineKey(second, folder.Path()));
    EXPECT_EQ(std::memcmp(first, second, 32), 0);
    struct stat status {};
    ASSERT_EQ(stat((folder.Path() / rdgui::StringEncryption::kKeyFileName).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Opened to others (a copy restored, a wide umask's tool), the key is narrowed again as it is read.
    ASSERT_EQ(chmod((folder.Path() / rdgui::StringEncryption::kKeyFileName).c_str(), 0644), 0);
    ASSERT_TRUE(rdgui::StringEncryption::MachineKey(second, folder.Path()));
    EXPECT_EQ(std::memcmp(first, second, 32), 0);
    ASSERT_EQ(stat((folder.Path() / rdgui::StringEncryption::kKeyFileName).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // A key file that is not a key is not taken, and not replaced either.
    const std::filesystem::path broken = folder.Path() / "broken";
    std::filesystem::create_directories(broken);
    FILE* file = std::fopen((broken / rdgui::StringEncryption::kKeyFileName).c_str(), "wb");
    std::fputs("short", file);
    std::fclose(file);
    EXPECT_FALSE(rdgui::StringEncryption::MachineKey(first, broken));
    EXPECT_EQ(std::filesystem::file_size(broken / rdgui::StringEncryption::kKeyFileName), 5u);
}

// Programs started together each make the key at once: every one ends with the same key, and no
// draft of the losers is left beside it.
TEST(StringEncryption, ProgramsMakingTheKeyTogetherAllTakeOne)
{
    rdtest::ScratchFolder folder;
    constexpr int kPrograms = 8;
    int pipes[kPrograms][2];
    std::vector<pid_t> children;
    for (int i = 0; i < kPrograms; ++i) {
        ASSERT_EQ(pipe(pipes[i]), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            uint8_t key[32] = {};
            const bool made = rdgui::StringEncryption::MachineKey(key, folder.Path());
            _exit(made && write(pipes[i][1], key, sizeof(key)) == ssize_t(sizeof(key)) ? 0 : 1);
        }
        close(pipes[i][1]);
        children.push_back(child);
    }
    std::vector<std::string> keys;
    for (int i = 0; i < kPrograms; ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        char key[32];
        EXPECT_EQ(read(pipes[i][0], key, sizeof(key)), ssize_t(sizeof(key)));
        close(pipes[i][0]);
        keys.emplace_back(key, sizeof(key));
    }
    for (const std::string& key : keys)
        EXPECT_EQ(key, keys.front());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{rdgui::StringEncryption::kKeyFileName});
}

TEST(CFTypeHolder, EqualByCharactersOrBothNone)
{
    using rdgui::CFTypeHolder;
    const std::wstring one = L"usb-device-1";
    const CFTypeHolder a(one);
    const CFTypeHolder b(std::wstring(L"usb-device-") + L"1");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(CFTypeHolder() == CFTypeHolder(std::optional<std::wstring>()));
    EXPECT_TRUE(CFTypeHolder() != a);
    EXPECT_TRUE(CFTypeHolder(std::wstring()) != CFTypeHolder()) << "an empty identifier is still one";
    CFTypeHolder copy = a;
    copy = copy;
    EXPECT_EQ(*copy.get(), one);
    EXPECT_EQ(CFTypeHolder().get(), nullptr);
}

} // namespace
} // namespace interfacevaluestest
