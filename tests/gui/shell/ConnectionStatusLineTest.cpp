// The main window's status line as the logins report to it: texts are localised with their
// placeholders filled, and a retry text that the password question showed is not replaced by the
// failure of the login that the unanswered question ends, until the next connection.
#include "gui/shell/ConnectionStatusLine.h"

#include "core/BCommand.h"
#include "gui/shell/LocalizedStrings.h"
#include "login/LoginProtocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace connectionstatuslinetest {
namespace {

using rdgui::ConnectionStatusLine;

// The command as the login and the connect failure send it.
std::shared_ptr<rdhelper::BCommand> Status(const std::wstring& key, const std::wstring& first = {},
                                           const std::wstring& second = {})
{
    auto status = std::make_shared<rdhelper::BCommand>(rdshared::login::IpcStatusText, rdshared::login::IpcClassControl);
    status->SetParamString(1, key);
    status->SetParamU32(2, 2);
    status->SetParamString(3, first);
    status->SetParamString(4, second);
    return status;
}

TEST(ConnectionStatusLineTest, ShowsTheLocalisedTextWithItsPlaceholdersFilledOnce)
{
    std::vector<std::wstring> shown;
    ConnectionStatusLine line([&](const std::wstring& text) { shown.push_back(text); });

    EXPECT_TRUE(line.HandleIpcCommand(Status(L"IDS_STATUS_CONNECTTOPARTNER")));
    // A reason that itself holds a placeholder is not filled again.
    EXPECT_TRUE(line.HandleIpcCommand(Status(L"IDS_NO_CONNECTION_ERROR", L"100% %2% sure", L"never")));
    // A command without a key changes nothing; another type is not this handler's.
    EXPECT_TRUE(line.HandleIpcCommand(Status(L"")));
    EXPECT_FALSE(line.HandleIpcCommand(
        std::make_shared<rdhelper::BCommand>(uint8_t(8), rdshared::login::IpcClassControl)));

    const std::wstring noConnection = GetLocalizedWString(L"IDS_NO_CONNECTION_ERROR");
    ASSERT_NE(noConnection.find(L"%1%"), std::wstring::npos);
    std::wstring expected = noConnection;
    expected.replace(expected.find(L"%1%"), 3, L"100% %2% sure");
    EXPECT_EQ(shown, (std::vector<std::wstring>{GetLocalizedWString(L"IDS_STATUS_CONNECTTOPARTNER"), expected}));
    for (const wchar_t* key : {L"IDS_STATUS_CONNECTTOPARTNER", L"IDS_STATUS_SECURITY", L"IDS_STATUS_AUTHENTICATED",
                               L"IDS_STATUS_AUTHENTICATIONFAILED"})
        EXPECT_NE(GetLocalizedWString(key), key) << key;
}

TEST(ConnectionStatusLineTest, TheRetryTextStaysUntilTheNextConnection)
{
    std::vector<std::wstring> shown;
    ConnectionStatusLine line([&](const std::wstring& text) { shown.push_back(text); });
    const std::wstring failed = GetLocalizedWString(L"IDS_STATUS_AUTHENTICATIONFAILED");
    const std::wstring retry = GetLocalizedWString(L"IDS_AUTH_RETRY");

    line.ShowRetry(L"IDS_AUTH_RETRY");
    line.HandleIpcCommand(Status(L"IDS_STATUS_AUTHENTICATIONFAILED"));
    EXPECT_EQ(shown, std::vector<std::wstring>{retry});
    // Other news still shows.
    line.HandleIpcCommand(Status(L"IDS_STATUS_CONNECTTOPARTNER"));
    ASSERT_EQ(shown.size(), 2u);

    line.ConnectionStarted();
    line.HandleIpcCommand(Status(L"IDS_STATUS_AUTHENTICATIONFAILED"));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown.back(), failed);
}

} // namespace
} // namespace connectionstatuslinetest
