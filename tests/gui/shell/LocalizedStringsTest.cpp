// The English texts: a key with an entry never shows as itself, and each text keeps exactly the
// placeholders that its callers fill (a lost one hides the partner's name or number from the user).
#include "gui/shell/LocalizedStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace localizedstringstest {
namespace {

std::vector<std::wstring> Placeholders(const std::wstring& text)
{
    std::vector<std::wstring> found;
    for (std::size_t at = text.find(L'%'); at != std::wstring::npos; at = text.find(L'%', at + 1)) {
        const std::size_t end = text.find(L'%', at + 1);
        if (end == at + 2 && text[at + 1] >= L'1' && text[at + 1] <= L'9') {
            found.push_back(text.substr(at, 3));
            at = end;
        }
    }
    return found;
}

TEST(LocalizedStringsTest, TextsKeepThePlaceholdersTheirCallersFill)
{
    struct Row {
        const wchar_t* key;
        std::vector<std::wstring> placeholders;
    };
    const Row rows[] = {
        {L"IDS_STATUS_AUTHENTICATION_BLOCKED", {L"%1%"}},
        {L"IDS_CONFIRM_PRESENTER_HANDOVER", {L"%1%"}},
        {L"IDS_REMOTE_REBOOT_MULTIUSER_WARNING", {L"%2%", L"%1%", L"%3%"}},
        {L"IDS_SHOW_MONITOR_I", {L"%1%"}},
        {L"IDS_SESSION_TIMEOUT_TIMING_OUT", {L"%2%", L"%1%"}},
        {L"IDS_STATUS_AUTHENTICATION_NOINCOMMING", {}},
        {L"IDS_TB_LOCK_MENU", {}},
        {L"IDS_QUALITY_EDIT_CUSTOM", {}},
        {L"IDS_FT_SERVER_RENAME_DENIED", {L"%1%", L"%2%"}},
        {L"IDS_FT_SERVER_DOWNLOAD_DENIED", {L"%2%", L"%1%", L"%3%"}},
        {L"IDS_FT_SERVER_UPLOAD_DENIED", {L"%2%", L"%1%", L"%3%"}},
        {L"IDS_FT_SERVER_DELETE_DENIED", {L"%2%", L"%1%", L"%3%"}},
        {L"IDS_FT_SRV_MSG_ALLOWED", {L"%1%"}},
        {L"IDS_FT_SRV_MSG_SEND_FILE", {L"%1%"}},
        {L"IDS_ACCESS_NOCONFIRMATION_TOSTARTFT", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const std::wstring text = GetLocalizedWString(row.key);
        EXPECT_NE(text, row.key);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(Placeholders(text), row.placeholders);
    }
    EXPECT_EQ(GetLocalizedWString(L"IDS_NO_SUCH_KEY"), L"IDS_NO_SUCH_KEY");
}

} // namespace
} // namespace localizedstringstest
