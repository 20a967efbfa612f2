// The proxy dialog's model: what it shows of the stored settings (never the stored password), the
// command its OK sends or the field it refuses, the system proxies from the environment, and the
// reader that takes such a command apart, refusing unknown modes and bad ports.
#include "ui/preferences/ProxyDialogModel.h"

#include "settings/Settings.h"
#include "session/ClientSettingsKeys.h"
#include "ui/preferences/PreferencesTestFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace proxydialogmodeltest {
namespace {

using rdgui::ProxyDialogModel;
using rdgui::ProxySettingsCommand;

struct Sent {
    int32_t mode;
    std::wstring address;
    std::wstring user;
    std::optional<std::wstring> password;
    bool operator==(const Sent&) const = default;
};

std::optional<Sent> SentBy(const ProxyDialogModel& model)
{
    const auto outcome = model.Ok([](const char*) -> const char* { return nullptr; });
    if (!outcome.command)
        return std::nullopt;
    const auto read = ProxySettingsCommand::Read(*outcome.command);
    if (!read || !read->mode)
        return std::nullopt;
    return Sent{*read->mode, read->address, read->user, read->password};
}

using ProxyDialogModelTest = preferencestest::PreferencesFixture;

TEST_F(ProxyDialogModelTest, ShowsTheStoredProxyButNeverItsPassword)
{
    const struct {
        int32_t type;
        std::wstring address;
        int32_t tag;
        std::wstring ip;
        std::wstring port;
    } cases[] = {
        {2, L"10.1.2.3:8080", 2, L"10.1.2.3", L"8080"},
        {1, L"proxy.example", 1, L"proxy.example", L""},
        {7, L"10.1.2.3:0", 0, L"10.1.2.3", L""},
    };
    for (const auto& c : cases) {
        settings->SetProperty(rdhelper::Settings::kProxyType, c.type, false, rdhelper::ChangedByUser);
        settings->SetProperty(rdhelper::Settings::kProxyIP, c.address, false, rdhelper::ChangedByUser);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kProxyPasswordAES, std::wstring(L"stored-pw"), false,
                              rdhelper::ChangedByUser);
        ProxyDialogModel model;
        model.Fill(*settings);
        EXPECT_EQ(model.selectedTag, c.tag) << c.type;
        EXPECT_EQ(model.ip, c.ip);
        EXPECT_EQ(model.port, c.port);
        EXPECT_EQ(model.password.privatePassword(), L"********");
    }
}

TEST_F(ProxyDialogModelTest, OkSendsTheChosenModeOrRefusesTheField)
{
    ProxyDialogModel model;
    model.selectedTag = 2;
    model.ip = L"10.0.0.1";
    model.port = L"3128";
    model.username = L"u";
    model.password.setDisplayPassword(L"pw");
    EXPECT_EQ(SentBy(model), (Sent{2, L"10.0.0.1:3128", L"u", L"pw"}));

    // A stored password left at its placeholder is not sent: the service keeps its own.
    model.storedPassword = true;
    model.password.setDisplayPassword(L"********");
    EXPECT_EQ(SentBy(model), (Sent{2, L"10.0.0.1:3128", L"u", std::nullopt}));

    model.selectedTag = 0;
    EXPECT_EQ(SentBy(model), (Sent{0, L"", L"", L""}));

    model.selectedTag = 2;
    const struct {
        std::wstring ip;
        std::wstring port;
        ProxyDialogModel::Field focus;
        std::wstring message;
    } refusals[] = {
        {L"", L"3128", ProxyDialogModel::Field::Address, L""},
        {L"10.0.0.1", L"", ProxyDialogModel::Field::Port, L""},
        {L"10.0.0.1", L"70000", ProxyDialogModel::Field::Port, L"IDS_PROXY_PORT_INVALID"},
        {L"10.0.0.1", L"0", ProxyDialogModel::Field::Port, L"IDS_PROXY_PORT_INVALID"},
        {L"10.0.0.1", L"80a", ProxyDialogModel::Field::Port, L"IDS_PROXY_PORT_INVALID"},
    };
    for (const auto& r : refusals) {
        model.ip = r.ip;
        model.port = r.port;
        const auto outcome = model.Ok();
        EXPECT_FALSE(outcome.command) << r.port;
        EXPECT_EQ(outcome.focus, r.focus) << r.port;
        EXPECT_EQ(outcome.messageKey, r.message) << r.port;
    }
}

TEST_F(ProxyDialogModelTest, TheSystemProxiesComeFromTheEnvironmentWithoutCredentials)
{
    const auto list = [](std::map<std::string, std::string> environment) {
        return rdgui::GetSystemProxyList([environment](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        });
    };
    EXPECT_EQ(list({{"http_proxy", "http://10.1.1.1:8080"}, {"HTTPS_PROXY", "http://10.1.1.1:8080/"}}),
              (std::vector<std::wstring>{L"10.1.1.1:8080"}));
    EXPECT_EQ(list({{"https_proxy", "http://user:secret@10.2.2.2"}, {"HTTP_PROXY", "10.1.1.1:3128"}}),
              (std::vector<std::wstring>{L"10.1.1.1:3128", L"10.2.2.2"}));
    EXPECT_TRUE(list({}).empty());
}

TEST_F(ProxyDialogModelTest, TheReaderRefusesUnknownModesAndBadAddresses)
{
    const auto readable = [](int32_t mode, const std::wstring& address) {
        ProxySettingsCommand command;
        command.mode = mode;
        command.address = address;
        return ProxySettingsCommand::Read(command.Build()).has_value();
    };
    EXPECT_TRUE(readable(2, L"10.0.0.1:3128"));
    EXPECT_TRUE(readable(1, L""));
    EXPECT_FALSE(readable(3, L""));
    EXPECT_FALSE(readable(-1, L""));
    EXPECT_FALSE(readable(2, L"10.0.0.1:70000"));
    EXPECT_FALSE(readable(2, L"10.0.0.1"));
    EXPECT_FALSE(readable(2, std::wstring(2000, L'a') + L":80"));
    EXPECT_FALSE(ProxySettingsCommand::Read(rdhelper::BCommand(16, 1)));
}

} // namespace
} // namespace proxydialogmodeltest
