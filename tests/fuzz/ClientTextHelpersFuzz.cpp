// Feeds arbitrary text to the helpers that read IDs, meeting IDs and account names out of what a
// user types, pastes or opens as a link, and checks what each promises of its result.
#include "core/TextConversion.h"
#include "session/ClientTextHelpers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace rdclientbase;
    const std::wstring text = rdhelper::Utf8ToWString(std::string(reinterpret_cast<const char*>(data), size));

    const int64_t id = ParseIdFromText(text);
    if (id < -1 || id > int64_t(UINT32_MAX))
        std::abort();
    const std::wstring normalized = NormalizeIdText(text);
    if (id >= 0 && !std::all_of(normalized.begin(), normalized.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        std::abort();

    if (IsMeetingId(text) && (text.size() < 9 || (text[0] | 0x20) != L'm'))
        std::abort();

    const std::wstring user = GetUserNamePart(text), domain = GetDomainPart(text);
    if (user.size() + domain.size() > text.size())
        std::abort();

    std::wstring safe;
    MakeFileNameSafe(text, safe);
    if (safe.size() != text.size() || safe.find_first_of(kForbiddenFileNameCharacters) != std::wstring::npos)
        std::abort();

    const std::wstring cleaned = RemoveDirectionMarks(text);
    if (cleaned.find_first_of(L"\u00A0\u202A\u202B\u202C\u202D\u202E\u206E\u206F") != std::wstring::npos)
        std::abort();

    const std::wstring grouped = GroupDigits(text);
    if (grouped.size() != text.size() + (text.empty() ? 0 : (text.size() - 1) / 3))
        std::abort();

    // The first character as the pattern, the rest as its replacement: no replacement is scanned.
    if (!text.empty()) {
        std::wstring replaced = text;
        const std::wstring pattern = text.substr(0, 1);
        ReplaceAll(replaced, pattern, text.substr(1, 8));
        (void)TextInLastDelimiters(replaced, L'(', L')');
    }
    return 0;
}
