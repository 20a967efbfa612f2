#include "session/ClientTextHelpers.h"

#include "platform/MonotonicClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

using namespace rdclientbase;

namespace clienttexthelperstest {
namespace {

// The elapsed-time text for a start `elapsed` milliseconds before now on a manual clock.
std::wstring Elapsed(uint64_t now, uint64_t elapsed)
{
    rdplatform::ScopedManualClock clock(now);
    return FormatElapsedTime(now - elapsed);
}

std::wstring Replaced(std::wstring text, const std::wstring& pattern, const std::wstring& replacement)
{
    ReplaceAll(text, pattern, replacement);
    return text;
}

size_t Count(const std::wstring& text, bool (*kind)(wchar_t))
{
    return size_t(std::count_if(text.begin(), text.end(), kind));
}
bool IsNonZeroDigit(wchar_t c) { return c >= L'1' && c <= L'9'; }
bool IsAllowedLetter(wchar_t c) { return c >= L'a' && c <= L'z' && c != L'l' && c != L'o'; }

} // namespace
} // namespace clienttexthelperstest

using namespace clienttexthelperstest;

TEST(ClientTextHelpers, FormatsByteSizesAtTheirThresholds)
{
    EXPECT_EQ(FormatByteSize(9999), L"9999 Bytes");
    EXPECT_EQ(FormatByteSize(10000), L"10 kB");
    EXPECT_EQ(FormatByteSize(9999999), L"9999 kB");
    EXPECT_EQ(FormatByteSize(10000000), L"10 MB");
    EXPECT_EQ(FormatByteSize(-5), L"-5 Bytes");
    EXPECT_EQ(FormatByteSize(INT64_MAX), L"9223372036854 MB");
}

TEST(ClientTextHelpers, FormatsElapsedTimeAcrossTheHourAndAWrappedTick)
{
    EXPECT_EQ(Elapsed(1000000, 61000), L"1:01");
    EXPECT_EQ(Elapsed(1000000, 0), L"0:00");
    EXPECT_EQ(Elapsed(10000000, 3599999), L"59:59");
    EXPECT_EQ(Elapsed(10000000, 3600000), L"1:00:00");
    EXPECT_EQ(Elapsed(100000000, 36061000), L"10:01:01");
    EXPECT_EQ(Elapsed(200000000, 90000000), L"25:00:00");
    // A start read just before the 32-bit tick wrapped, now just after it.
    rdplatform::ScopedManualClock clock(0x100000000ull + 5000);
    EXPECT_EQ(FormatElapsedTime(0xFFFFFFFFull - 4999), L"0:10");
}

TEST(ClientTextHelpers, TakesTheTextInTheLastDelimiters)
{
    EXPECT_EQ(TextInLastDelimiters(L"Anna (Home) (123) ", L'(', L')'), L"123");
    EXPECT_EQ(TextInLastDelimiters(L"  no brackets  ", L'(', L')'), L"no brackets");
    EXPECT_EQ(TextInLastDelimiters(L"close only) ", L'(', L')'), L"close only)");
    EXPECT_EQ(TextInLastDelimiters(L") open after (", L'(', L')'), L") open after (");
    EXPECT_EQ(TextInLastDelimiters(L"a ( x ) b", L'(', L')'), L"x");
}

TEST(ClientTextHelpers, ParsesIdsFromDisplayTexts)
{
    EXPECT_EQ(NormalizeIdText(L"Anna (123 456\t789)"), L"123456789");
    EXPECT_EQ(ParseIdFromText(L"Anna Bell (123 456 789)"), 123456789);
    EXPECT_EQ(ParseIdFromText(L"1\u00A0234\u00A0567\u00A0890"), 1234567890);
    EXPECT_EQ(ParseIdFromText(L" 987654321 "), 987654321);
    EXPECT_EQ(ParseIdFromText(L"Anna Bell"), -1);
    EXPECT_EQ(ParseIdFromText(L""), -1);
    EXPECT_EQ(ParseIdFromText(L"()"), -1);
    EXPECT_EQ(ParseIdFromText(L"12a34"), -1);
    EXPECT_EQ(ParseIdFromText(L"-5"), -1);
    // IDs are unsigned 32-bit: the largest reads, anything beyond is no ID.
    EXPECT_EQ(ParseIdFromText(L"4 294 967 295"), 4294967295);
    EXPECT_EQ(ParseIdFromText(L"4 294 967 296"), -1);
    EXPECT_EQ(ParseIdFromText(L"99999999999999999999"), -1);
}

TEST(ClientTextHelpers, EditsTextsInPlace)
{
    std::wstring text = L"a-b-c";
    RemoveCharacter(text, L'-');
    EXPECT_EQ(text, L"abc");

    EXPECT_EQ(Replaced(L"aaa", L"a", L"aa"), L"aaaaaa");
    EXPECT_EQ(Replaced(L"x.y.z", L".", L""), L"xyz");
    EXPECT_EQ(Replaced(L"abab", L"ab", L"b"), L"bb");
    EXPECT_EQ(Replaced(L"text", L"", L"x"), L"text");
}

TEST(ClientTextHelpers, GroupsDigitsFromTheEnd)
{
    EXPECT_EQ(GroupDigits(L""), L"");
    EXPECT_EQ(GroupDigits(L"123"), L"123");
    EXPECT_EQ(GroupDigits(L"1234"), L"1 234");
    EXPECT_EQ(GroupDigits(L"123456789"), L"123 456 789");
    EXPECT_EQ(GroupDigits(L"1234567890"), L"1 234 567 890");
    EXPECT_EQ(GroupDigitsIf(L"1234", false), L"1234");
    EXPECT_EQ(GroupDigitsIf(L"1234", true), L"1 234");
}

TEST(ClientTextHelpers, CleansDirectionMarksAndLeavesLeftToRightTextsAlone)
{
    EXPECT_EQ(RemoveDirectionMarks(L"\u202A123\u00A0456\u202C\u202B\u202D\u202E\u206E\u206F"), L"123 456");
    EXPECT_EQ(RemoveDirectionMarks(L"\u200Fkeep"), L"\u200Fkeep");
    std::wstring id = L" 12\u00A034\u202E\t5\n";
    NormalizePartnerId(id);
    EXPECT_EQ(id, L"12345");
    EXPECT_EQ(EmbedLeftToRight(L"123"), L"123");
}

TEST(ClientTextHelpers, RecognisesMeetingIds)
{
    struct Case {
        const wchar_t* text;
        bool meeting;
    };
    for (const Case& c : {Case{L"m123-456-78", true}, Case{L"M1234567890", true}, Case{L"m12345678", true},
                          Case{L"m1-2-3-45678", true}, Case{L"m1234567", false}, Case{L"m1-2-3-4-56789", false},
                          Case{L"M12345678901", false}, Case{L"x12345678", false}, Case{L"m1234 5678", false},
                          Case{L"m--------", false}, Case{L"", false}})
        EXPECT_EQ(IsMeetingId(c.text), c.meeting) << c.text;
}

TEST(ClientTextHelpers, MakesFileNamesSafe)
{
    std::wstring target = L"old";
    EXPECT_TRUE(MakeFileNameSafe(L"Session 10:15:30", target));
    EXPECT_EQ(target, L"Session 10_15_30");
    EXPECT_FALSE(MakeFileNameSafe(L"Session 10.15", target));
    EXPECT_EQ(target, L"Session 10.15");
}

TEST(ClientTextHelpers, SplitsAccountsIntoUserAndDomain)
{
    struct Case {
        const wchar_t* account;
        const wchar_t* user;
        const wchar_t* domain;
    };
    for (const Case& c : {Case{L"anna@example.com", L"anna", L"example.com"}, Case{L"OFFICE\\anna", L"anna", L"OFFICE"},
                          Case{L"OFFICE\\anna@example.com", L"anna@example.com", L"OFFICE"},
                          Case{L"a@b@c", L"a", L"b@c"}, Case{L"anna", L"anna", L""}, Case{L"", L"", L""}}) {
        EXPECT_EQ(GetUserNamePart(c.account), c.user) << c.account;
        EXPECT_EQ(GetDomainPart(c.account), c.domain) << c.account;
    }
}

TEST(ClientTextHelpers, PasswordAlphabetHasItsEightyCharacters)
{
    ASSERT_EQ(kPasswordAlphabet.size(), 80u);
    EXPECT_EQ(kPasswordAlphabet.substr(0, 10), L"0123456789");
    EXPECT_EQ(kPasswordAlphabet[10], L'a');
    EXPECT_EQ(kPasswordAlphabet[33], L'z');
    EXPECT_EQ(kPasswordAlphabet[34], L'A');
    EXPECT_EQ(kPasswordAlphabet[57], L'Z');
    EXPECT_EQ(kPasswordAlphabet.substr(58), L"!#$%&()*+/<=>?@[\\]_{}~");
    EXPECT_EQ(kPasswordAlphabet.find_first_of(L"loIO"), std::wstring::npos);
}

TEST(ClientTextHelpers, RandomPasswordsKeepTheirShapeForEveryStrength)
{
    bool digitFirst = false, letterFirst = false;
    for (int round = 0; round < 200; ++round) {
        for (int32_t strength : {0, 3, 7, -1}) {
            const std::wstring password = GenerateRandomPassword(strength);
            ASSERT_EQ(password.size(), 4u);
            EXPECT_TRUE(IsNonZeroDigit(password[0])) << password;
            EXPECT_TRUE(std::all_of(password.begin(), password.end(), iswdigit)) << password;
        }
        for (auto [strength, half] : {std::pair{1, 3u}, std::pair{4, 4u}}) {
            const std::wstring password = GenerateRandomPassword(strength);
            ASSERT_EQ(password.size(), 2 * half);
            EXPECT_EQ(Count(password, IsNonZeroDigit), half) << password;
            EXPECT_EQ(Count(password, IsAllowedLetter), half) << password;
            (IsNonZeroDigit(password[0]) ? digitFirst : letterFirst) = true;
        }
        const std::wstring strong = GenerateRandomPassword(2);
        ASSERT_EQ(strong.size(), 10u);
        EXPECT_EQ(strong.find(L'0'), std::wstring::npos) << strong;
        EXPECT_TRUE(std::all_of(strong.begin(), strong.end(), [](wchar_t c) { return kPasswordAlphabet.find(c) != std::wstring::npos; }));
    }
    // The mix is random, not digits first.
    EXPECT_TRUE(digitFirst && letterFirst);
}
