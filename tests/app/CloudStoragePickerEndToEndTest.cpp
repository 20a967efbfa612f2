// The product's cloud-storage picker in a program of its own on an Xvfb, driven with xdotool as a
// person does, against HTTPS fakes of the web service, a provider's sign-in page and a file host:
// the page finds no connection, a provider connected on its page is reported without its tokens,
// two chosen files arrive whole with their progress, a third cancelled leaves no file, files that
// redirect to file:// or plain http leave none either, and SIGTERM ends the program with 0.
#include "core/TextConversion.h"
#include "support/FakeHttpServer.h"
#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/FileSha256.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "support/TestTlsAuthority.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace {

using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;

constexpr const char* kAccessToken = "ACCESS-TOKEN-7f3a";
constexpr const char* kRefreshToken = "REFRESH-TOKEN-91c2";

HttpAnswer Html(const std::string& body)
{
    HttpAnswer answer;
    answer.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    answer.body = "<!doctype html><html><head><title>page</title><style>button{position:fixed;left:0;width:400px;"
                  "height:120px}</style></head><body>" + body + "</body></html>";
    return answer;
}

HttpAnswer Redirect(const std::string& location)
{
    HttpAnswer answer;
    answer.status = 302;
    answer.reason = "Found";
    answer.headers = {{"Location", location}};
    return answer;
}

std::string Body(std::size_t size, int seed)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = char((i * 31 + seed) % 251);
    return body;
}

class CloudStoragePickerEndToEndTest : public ::testing::Test {
protected:
    // The picker page: it asks for the stored connections and tells the service how many it got;
    // back from the provider with a code it reports the connection; "Select" hands back the files.
    HttpAnswer ServePage(const HttpRequestRecord& request) const
    {
        if (request.target.rfind("/picker", 0) != 0)
            return Html("");
        const std::string files =
            "{\"files\":[" + File("box", "a.bin", "/a", a.size()) + "," + File("box", "../b.bin", "/b", b.size()) + "," +
            File("box", "c.bin", "/c", kHeldSize) + "," + File("box", "d.bin", "/to-file", 10) + "," +
            File("box", "e.bin", "/to-http", 10) + "]}";
        return Html(
            "<button id='connect' style='top:0'>Connect</button><button id='select' style='top:200px'>Select</button>"
            "<script>"
            "function call(command, body) { return fetch('/rondelmark_internal/cloudstorage/' + command, {method: 'POST',"
            " headers: {'Content-Type': 'application/json'}, body: body || ''}).then(r => r.text()); }"
            "call('GetAuthentications.cmd').then(text => { const answer = JSON.parse(text);"
            " const list = answer.content && answer.content.oauthData ? answer.content.oauthData : [];"
            " fetch('/state?connections=' + list.length); });"
            "const code = new URLSearchParams(location.search).get('code');"
            "if (code) call('AuthenticationChanged.cmd', JSON.stringify({oauthData: [{provider: 'box', accessToken: '" +
            std::string(kAccessToken) + "', refreshToken: '" + kRefreshToken + "'}]}))"
            ".then(() => fetch('/state?connected=' + code));"
            "document.getElementById('connect').onclick = () => location.href = '" + ProviderOrigin() + "/authorize';"
            "document.getElementById('select').onclick = () => call('FilesSelected.cmd', '" + files + "');"
            "</script>");
    }

    std::string File(const std::string& provider, const std::string& name, const std::string& path, std::size_t size) const
    {
        return "{\"provider\":\"" + provider + "\",\"fileName\":\"" + name + "\",\"downloadUrl\":\"" + host.Url(path) +
               "\",\"size\":" + std::to_string(size) + "}";
    }

    HttpAnswer ServeFile(const HttpRequestRecord& request) const
    {
        HttpAnswer answer;
        if (request.target == "/a" || request.target == "/b") {
            answer.body = request.target == "/a" ? a : b;
        } else if (request.target == "/c") {
            // Its first piece, then nothing until it is cancelled.
            answer.raw = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHeldSize) + "\r\n\r\n" +
                         std::string(kHeldSize / 20, 'c');
            answer.holdAfterRaw = true;
        } else if (request.target == "/to-file") {
            return Redirect("file:///etc/hostname");
        } else if (request.target == "/to-http") {
            return Redirect(plain.Url("/e"));
        }
        return answer;
    }

    std::string ProviderOrigin() const { return "https://localhost:" + std::to_string(provider.Port()); }

    bool ServiceGot(const std::string& target) const
    {
        for (const auto& request : service.Requests())
            if (request.target == target)
                return true;
        return false;
    }

    // Clicks the page's button at its place in the picker's window, found by its title: the engine
    // may make the window's X window anew when it first draws a page.
    void Click(int y) const
    {
        rdtest::RunOnDisplay({"sh", "-c",
                              "w=$(xdotool search --onlyvisible --name '^Files from cloud storage$' | head -n 1) && "
                              "xdotool mousemove --window \"$w\" 200 " + std::to_string(y) + " click 1"},
                             display.Name());
    }

    static constexpr std::size_t kHeldSize = 4 << 20;
    const std::string a = Body(1 << 20, 1);
    const std::string b = Body((5 << 20) / 2, 2);

    FakeHttpServer plain{[](const HttpRequestRecord&) { return HttpAnswer{}; }};
    FakeHttpServer host{[this](const HttpRequestRecord& r) { return ServeFile(r); },
                        rdtest::TestTlsAuthority::Shared().Server()};
    FakeHttpServer provider{[this](const HttpRequestRecord&) {
                                return Html("<button id='allow' style='top:400px'>Allow</button><script>"
                                            "document.getElementById('allow').onclick = () => location.href = '" +
                                            service.Url("/picker?lang=en&code=7") + "';</script>");
                            },
                            rdtest::TestTlsAuthority::Shared().Server()};
    FakeHttpServer service{[this](const HttpRequestRecord& r) { return ServePage(r); },
                           rdtest::TestTlsAuthority::Shared().Server()};
    rdtest::XvfbServer display{"1280x1024x24"};
    rdtest::ScratchFolder home;
    rdtest::ScratchFolder downloads;
};

TEST_F(CloudStoragePickerEndToEndTest, AProviderConnectedOnItsPageAndFilesChosenReachTheProgramAndTheFolder)
{
    ASSERT_TRUE(display.Available()) << display.Problem();
    const std::filesystem::path commands = home.Path() / "commands";
    std::ofstream(commands).close();
    rdtest::ProgramProcess::Options options;
    options.keepRoot = true;
    options.display = display.Name();
    // As root the engine's sandbox refuses to start; the engine deletes some of its objects through
    // a base of another size, its own and not ours.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment = {"QTWEBENGINE_DISABLE_SANDBOX=1", "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu",
                           "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":new_delete_type_mismatch=0"};
    rdtest::ProgramProcess program(RD_WEB_WINDOW_PATH, home.Path(),
                                   {"--service", service.Url("/picker"), "--authority",
                                    rdtest::TestTlsAuthority::Shared().AuthorityFile().string(), "--folder",
                                    downloads.Path().string(), "--provider", "box", ProviderOrigin(), "--commands", commands.string()},
                                   options);
    const auto said = [&](const std::string& line) {
        return rdtest::Eventually([&] { return program.Output().find(line) != std::string::npos; },
                                  std::chrono::seconds(60));
    };
    ASSERT_TRUE(said("shown ")) << program.Output();

    // Nothing stored: the page finds no connection.
    ASSERT_TRUE(said("page /picker")) << program.Output();
    ASSERT_TRUE(rdtest::Eventually([&] { return ServiceGot("/state?connections=0"); }, std::chrono::seconds(30)));

    // Connect on the provider's page and come back with the code; a click that comes before the
    // page can take it is given again. The three buttons lie apart, so that a click given again
    // after its page has gone meets none of the others.
    const auto clickUntil = [&](int y, const std::function<bool()>& done) {
        for (int attempt = 0; attempt < 10 && !done(); ++attempt) {
            Click(y);
            rdtest::Eventually(done, std::chrono::seconds(3));
        }
        return done();
    };
    ASSERT_TRUE(clickUntil(60, [&] { return program.Output().find("page /authorize") != std::string::npos; }))
        << program.Output();
    ASSERT_TRUE(clickUntil(460, [&] { return ServiceGot("/state?connected=7"); })) << program.Output();
    EXPECT_TRUE(said("connection box")) << program.Output();

    // Five files chosen: two arrive, one is cancelled midway, two redirect off https.
    ASSERT_TRUE(clickUntil(260, [&] { return program.Output().find("file a.bin") != std::string::npos; }))
        << program.Output();
    ASSERT_TRUE(said("file c.bin progress")) << program.Output();
    std::ofstream(commands, std::ios::app) << "cancel c.bin" << std::endl;
    for (const std::string line : {"file a.bin finished", "file b.bin finished", "file c.bin canceled",
                                   "file d.bin canceled", "file e.bin canceled", "closed"})
        EXPECT_TRUE(said(line)) << line << "\n" << program.Output();
    EXPECT_NE(program.Output().find("file b.bin progress"), std::string::npos);
    for (const auto& [name, body] : {std::pair{"a.bin", &a}, std::pair{"b.bin", &b}}) {
        const std::filesystem::path served = home.Path() / (std::string("served-") + name);
        std::ofstream(served, std::ios::binary) << *body;
        EXPECT_EQ(rdtest::Sha256Of(downloads.Path() / name), rdtest::Sha256Of(served)) << name;
    }
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(downloads.Path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.bin", "b.bin"}));
    EXPECT_TRUE(plain.Requests().empty());

    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
    for (const char* token : {kAccessToken, kRefreshToken})
        EXPECT_EQ(program.Output().find(token), std::string::npos) << token;
}

} // namespace
