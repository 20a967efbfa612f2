// The cloud-storage picker on the real engine, offscreen, on a page of an HTTPS fake service: its
// start address, the five commands answered in-process and reported through its signals, new
// connections answered without a reload, Cancel closing it, and the window kept on the service's
// and the providers' origins.
#include "ui/qt/browser/CloudStorageWebView.h"
#include "ui/qt/browser/WebViewWindowController.h"

#include "support/FakeHttpServer.h"
#include "support/TestTlsAuthority.h"
#include "web/WebTestApplication.h"

#include "core/TextConversion.h"

#include <gtest/gtest.h>

#include <QWebEngineView>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rdgui::CloudStorage {
namespace {

// The program's one application object is the environment of WebViewWindowTest.cpp.

using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;

TEST(CloudStoragePickerAddressTest, TheStartAddressCarriesTheLanguageAndAnyProviderEncoded)
{
    struct Case {
        std::wstring service, language, provider;
        std::string address;
    } const cases[] = {
        {L"https://cloud.example/picker", L"en", L"", "https://cloud.example/picker?lang=en"},
        {L"https://cloud.example/picker", L"de", L"box", "https://cloud.example/picker?lang=de&selectedProvider=box"},
        {L"https://cloud.example/", L"en", L"a&lang=x y#z", "https://cloud.example/?lang=en&selectedProvider=a%26lang%3Dx%20y%23z"},
        {L"https://cloud.example/p?v=2", L"en", L"", "https://cloud.example/p?v=2&lang=en"},
        // Only an https page can be the service.
        {L"http://cloud.example/picker", L"en", L"", ""},
        {L"file:///tmp/picker.html", L"en", L"", ""},
        {L"", L"en", L"box", ""},
    };
    for (const Case& c : cases) {
        const QUrl address = CloudStorageWebView::StartAddress(c.service, c.language, c.provider);
        EXPECT_EQ(address.isValid() ? address.toString(QUrl::FullyEncoded).toStdString() : "", c.address)
            << rdhelper::WStringToUtf8(c.service + L" " + c.provider);
    }
}

// The service with its picker page, and a provider's sign-in page on another origin.
class CloudStoragePickerTest : public ::testing::Test {
protected:
    static HttpAnswer Html(const std::string& body)
    {
        HttpAnswer answer;
        answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        answer.body = "<!doctype html><html><head><title>p</title></head><body>" + body + "</body></html>";
        return answer;
    }

    CloudStoragePickerSettings Settings() const
    {
        CloudStoragePickerSettings settings;
        settings.serviceAddress = rdhelper::Utf8ToWString(service.Url("/picker"));
        settings.language = L"en";
        settings.windowTitle = L"Files from cloud storage";
        settings.providers = {L"box"};
        settings.providerOrigins = {rdhelper::Utf8ToWString("https://localhost:" + std::to_string(provider.Port()))};
        settings.trustedAuthorityFile = rdhelper::Utf8ToWString(rdtest::TestTlsAuthority::Shared().AuthorityFile().string());
        return settings;
    }

    // Opened with the connections and provider, shown, its page loaded.
    std::shared_ptr<CloudStorageWebView> OpenPicker(const std::wstring& authentications, const std::wstring& chosen)
    {
        auto picker = CreateCloudFilePickerWindow(Settings());
        picker->Open(
            authentications, chosen, [this](const std::wstring& json) { connections.push_back(json); },
            [this](const std::wstring& json) { selections.push_back(json); });
        // From any thread, as the file box's callbacks may come.
        std::thread([&] { picker->Show(); }).join();
        EXPECT_TRUE(rdtest::ProcessEventsUntil([&] {
            return picker->WindowController() && picker->WindowController()->webView() &&
                   rdtest::RunScript(Page(*picker), "location.pathname + ' ' + document.readyState").toString() ==
                       "/picker complete";
        }));
        return picker;
    }

    static QWebEnginePage& Page(CloudStorageWebView& picker) { return *picker.WindowController()->webView()->page(); }

    // The page of the window controller taken now, which outlives a close while the script runs.
    static std::string Result(CloudStorageWebView& picker, const QString& script)
    {
        const auto controller = picker.WindowController();
        QWebEnginePage& page = *controller->webView()->page();
        rdtest::RunScript(page, QStringLiteral("window.rdResult = null; ") + script);
        return rdtest::WaitForScriptValue(page, QStringLiteral("window.rdResult")).toString().toStdString();
    }

    static QString Post(const char* command, const std::string& body)
    {
        return QStringLiteral("fetch('/rondelmark_internal/cloudstorage/%1', {method: 'POST', headers: {'Content-Type':"
                              " 'application/json'}, body: %2}).then(r => r.text().then(t => window.rdResult ="
                              " r.status + ' ' + t), e => window.rdResult = 'failed')")
            .arg(QLatin1String(command), QString::fromStdString("'" + body + "'"));
    }

    rdtest::FakeHttpServer provider{[](const HttpRequestRecord&) { return Html("<p>Sign in</p>"); },
                                    rdtest::TestTlsAuthority::Shared().Server()};
    rdtest::FakeHttpServer other{[](const HttpRequestRecord&) { return Html("<p>Elsewhere</p>"); },
                                 rdtest::TestTlsAuthority::Shared().Server()};
    rdtest::FakeHttpServer service{[](const HttpRequestRecord&) { return Html("<p>Picker</p>"); },
                                   rdtest::TestTlsAuthority::Shared().Server()};
    std::vector<std::wstring> connections;
    std::vector<std::wstring> selections;
};

TEST_F(CloudStoragePickerTest, ThePagesCommandsReachTheSignalsAndCancelClosesTheWindowAfterItsAnswer)
{
    const std::wstring stored = L"{\"oauthData\":[{\"provider\":\"box\",\"accessToken\":\"a\",\"refreshToken\":\"r\"}]}";
    const auto picker = OpenPicker(stored, L"box");
    EXPECT_EQ(Page(*picker).url().query().toStdString(), "lang=en&selectedProvider=box");
    EXPECT_EQ(picker->WindowController()->window()->windowTitle().toStdString(), "Files from cloud storage");
    // Shown to a partner: the picker is meant to be seen.
    EXPECT_FALSE(picker->WindowController()->dontGrabThisWindow().GetWindowID() != 0);

    EXPECT_EQ(Result(*picker, Post("GetAuthentications.cmd", "")),
              "200 {\"result\":\"Success\",\"content\":" + rdhelper::WStringToUtf8(stored) + "}");
    const std::string files = "{\"files\":[{\"provider\":\"box\",\"fileName\":\"a.txt\",\"downloadUrl\":\"https://x/a\",\"size\":3}]}";
    EXPECT_EQ(Result(*picker, Post("FilesSelected.cmd", files)), "200 ");
    const std::string added = "{\"oauthData\":[{\"provider\":\"dropbox\",\"accessToken\":\"b\",\"refreshToken\":\"s\"}]}";
    EXPECT_EQ(Result(*picker, Post("AuthenticationChanged.cmd", added)), "200 ");
    EXPECT_EQ(Result(*picker, Post("Logging.cmd", "{\"level\":\"info\",\"msg\":\"hello\"}")), "200 ");
    EXPECT_EQ(Result(*picker, Post("Other.cmd", "")), "failed");
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(rdhelper::WStringToUtf8(selections[0]), files);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(rdhelper::WStringToUtf8(connections[0]), added);

    // A connection stored from another thread: answered from then on, without loading the page again.
    const std::wstring both = L"{\"oauthData\":[{\"provider\":\"dropbox\"}]}";
    std::thread([&] { picker->Reload(both, L"dropbox"); }).join();
    rdtest::RunScript(Page(*picker), "window.marker = 1");
    EXPECT_EQ(Result(*picker, Post("GetAuthentications.cmd", "")),
              "200 {\"result\":\"Success\",\"content\":" + rdhelper::WStringToUtf8(both) + "}");
    EXPECT_EQ(rdtest::RunScript(Page(*picker), "window.marker").toInt(), 1);

    // The page gets Cancel's answer; the window closes after it, and only then is the picker shut.
    const QPointer<QWidget> window = picker->WindowController()->window();
    EXPECT_EQ(Result(*picker, Post("Cancel.cmd", "")), "200 ");
    EXPECT_TRUE(rdtest::ProcessEventsUntil([&] { return !picker->IsShown(); }));
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    // A closed picker shows nothing again.
    picker->Show();
    picker->Close();
    EXPECT_FALSE(picker->IsShown());
    for (const auto& request : service.Requests())
        EXPECT_EQ(request.target.find("rondelmark_internal"), std::string::npos) << request.target;
}

TEST_F(CloudStoragePickerTest, OnlyTheExactSegmentIsClaimedAndTheWindowStaysOnTheServiceAndTheProviders)
{
    const auto picker = OpenPicker(L"", L"");
    EXPECT_EQ(Page(*picker).url().query().toStdString(), "lang=en");
    EXPECT_EQ(Result(*picker, Post("GetAuthentications.cmd", "")), "200 {\"result\":\"Success\"}");
    // Another letter case is no internal path: it goes to the service, which serves its page.
    EXPECT_EQ(Result(*picker, QStringLiteral("fetch('/Rondelmark_internal/cloudstorage/Cancel.cmd').then(r =>"
                                             " window.rdResult = String(r.status))")),
              "200");
    bool sent = false;
    for (const auto& request : service.Requests())
        sent = sent || request.target == "/Rondelmark_internal/cloudstorage/Cancel.cmd";
    EXPECT_TRUE(sent);
    EXPECT_TRUE(picker->IsShown());

    const auto goTo = [&](const std::string& url) {
        rdtest::RunScript(Page(*picker), QString::fromStdString("location.href = '" + url + "'"));
    };
    goTo(other.Url("/elsewhere"));
    EXPECT_FALSE(rdtest::ProcessEventsUntil([&] { return Page(*picker).url().path() != "/picker"; },
                                            std::chrono::seconds(2)));
    goTo("https://localhost:" + std::to_string(provider.Port()) + "/signin");
    EXPECT_TRUE(rdtest::ProcessEventsUntil([&] { return Page(*picker).url().path() == "/signin"; }));
    EXPECT_TRUE(other.Requests().empty());
    // The provider's page is of another origin: it gets no command answered.
    EXPECT_EQ(Result(*picker, Post("GetAuthentications.cmd", "")).substr(0, 3), "403");
}

TEST_F(CloudStoragePickerTest, APickerDestroyedWhileOpenClosesItsWindow)
{
    auto picker = OpenPicker(L"", L"");
    const QPointer<QWidget> window = picker->WindowController()->window();
    const std::weak_ptr<BrowserUI::WebViewWindowController> controller = picker->WindowController();
    picker.reset();
    EXPECT_TRUE(rdtest::ProcessEventsUntil([&] { return controller.expired(); }));
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(connections.empty());
}

} // namespace
} // namespace rdgui::CloudStorage
