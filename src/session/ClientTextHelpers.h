// Formatting and cleaning of the texts that the interface shows and the session code parses: byte
// sizes and elapsed times, IDs typed or pasted by the user, account names, file names made from
// display texts, and the random session password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rdclientbase {

// Characters that may not stand in a file name made from a display text.
inline constexpr std::wstring_view kForbiddenFileNameCharacters = L":";
// The characters of random passwords: digits 0-9, lower-case letters without l and o (10-33),
// upper-case letters without I and O (34-57), punctuation (58-79).
inline constexpr std::wstring_view kPasswordAlphabet =
    L"0123456789abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ!#$%&()*+/<=>?@[\\]_{}~";

// "<n> Bytes" below 10,000; "<n/1000> kB" below 10,000,000; "<n/1000000> MB" from then on.
std::wstring FormatByteSize(int64_t bytes);

// The time since a reading of the monotonic clock in milliseconds, as "m:ss" below one hour and
// "h:mm:ss" from then on; the difference is taken in 32 bits, so a wrapped tick still counts.
std::wstring FormatElapsedTime(uint64_t startMilliseconds);

// What lies between the last closing delimiter and the last opening one before it, else the
// whole text; trimmed either way.
std::wstring TextInLastDelimiters(const std::wstring& text, wchar_t opening, wchar_t closing);

// The text in the last parentheses without spaces, tabs and no-break spaces: "Anna (123 456 789)"
// gives "123456789".
std::wstring NormalizeIdText(const std::wstring& text);

// The ID that NormalizeIdText leaves, as a number; -1 when that is empty or not an unsigned
// 32-bit decimal number.
int64_t ParseIdFromText(const std::wstring& text);

void RemoveCharacter(std::wstring& text, wchar_t character);

// A space before every third character counted from the end, never at the front.
std::wstring GroupDigits(const std::wstring& text);
std::wstring GroupDigitsIf(const std::wstring& text, bool group);

// The text between left-to-right embedding marks when the interface runs right to left.
std::wstring EmbedLeftToRight(const std::wstring& text);

// No-break spaces become spaces; the direction-control characters that a paste can bring along
// (U+202A-U+202E, U+206E, U+206F) are removed.
std::wstring RemoveDirectionMarks(const std::wstring& text);
// In place: RemoveDirectionMarks, then every white-space character of the current locale goes; a
// partner ID as the session manager passes it on.
void NormalizePartnerId(std::wstring& partnerId);

// Every occurrence of the pattern, searching on behind each replacement; an empty pattern changes
// nothing.
void ReplaceAll(std::wstring& text, const std::wstring& pattern, const std::wstring& replacement);

// "m" or "M", then 8 to 10 digits with at most 3 dashes among them, 9 characters at least.
bool IsMeetingId(const std::wstring& text);

// The source with every forbidden file-name character replaced by "_"; true when one was.
bool MakeFileNameSafe(const std::wstring& source, std::wstring& target);

// "user@domain" and "domain\user": the part before the at sign, or after the first backslash.
std::wstring GetUserNamePart(const std::wstring& account);
// The other part: after the at sign, or before the first backslash; empty when there is neither.
std::wstring GetDomainPart(const std::wstring& account);

// By the password-strength setting: 1 gives six characters (three digits 1-9 and three lower-case
// letters, mixed), 4 gives eight (four and four), 2 gives ten of the whole alphabet but "0", and
// every other number four digits without a leading 0.
std::wstring GenerateRandomPassword(int32_t strength);

} // namespace rdclientbase
