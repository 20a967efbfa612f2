// The updater against the tests' configuration server over HTTPS: a revision that differs installs
// the served configuration into the user's folder, 404 revokes the local one, and every failure
// (a server error, an archive that is not signed, holds more than a configuration, a link or a
// path outside its folder) returns false and leaves the configuration before as it was, with no
// downloaded file left behind. The proxy wait runs on the test clock.
#include "gui/customizable/CustomConfigurationUpdater.h"

#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationBase.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationLoaders.h"
#include "gui/customizable/CustomConfigurationPaths.h"
#include "gui/customizable/CustomConfigurationUpdaterImplLinux.h"
#include "gui/shell/CustomConfigurationUpdaterGUI.h"
#include "platform/MonotonicClock.h"
#include "support/CustomConfigurationFolder.h"
#include "support/Eventually.h"
#include "support/FakeConfigurationServer.h"
#include "support/HttpRequestRun.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace customconfigurationupdatertest {
namespace {

using namespace rdcustomizable;
using rdtest::FakeConfigurationServer;
using rdtest::ZipMember;
namespace fs = std::filesystem;

const std::string kId = "acme";

// The id is a parameter so that a document can claim another id than the folder or archive it is
// put in.
std::string Document(int revision, const std::string& id = kId)
{
    return "{\"module\": \"Orvatine\", \"id\": \"" + id + "\", \"revision\": " + std::to_string(revision) +
           ", \"appearance\": {\"title\": \"Revision " + std::to_string(revision) + "\"}}";
}

class CustomConfigurationUpdaterTest : public rdtest::HttpClientFixture {
protected:
    CustomConfigurationUpdaterTest()
    {
        // File operations that are tried again do not pause in these tests. The function is shared
        // by the class, so the destructor takes it back.
        CustomConfigurationBase::SetPauseFunction([](std::chrono::milliseconds) {});
        fs::create_directories(temporary);
        bundle.installationFolder = rdhelper::Utf8ToWString((scratch.Path() / "install").string());
        bundle.libraryFolder = rdhelper::Utf8ToWString((scratch.Path() / "install" / "Library").string());
        bundle.applicationSupportFolder = rdhelper::Utf8ToWString((scratch.Path() / "support").string());
        // The shipped folder exists but gets no configuration, so what InstalledRevision finds
        // comes from the user's folder.
        fs::create_directories(scratch.Path() / "install" / "Library");
        // The updater comes last because it is built from the bundle filled in above.
        updater = MakeUpdater();
    }
    ~CustomConfigurationUpdaterTest() override { CustomConfigurationBase::SetPauseFunction(nullptr); }

    std::unique_ptr<CustomConfigurationUpdater> MakeUpdater()
    {
        auto made = std::make_unique<CustomConfigurationUpdater>(
            std::vector<std::wstring>{kOrvatineModuleName}, false,
            std::make_shared<CustomConfigurationUpdaterImplLinux>(bundle, temporary));
        // Both bases are the test server. Its authority file goes with them so that the
        // certificate of the HTTPS connection can be verified.
        made->SetServers({server.Base(), server.Base(), server.AuthorityFile().string()});
        // An empty list still counts as an answer: no proxy is needed. Without this call an update
        // would first wait for proxy settings.
        made->SetProxies({}, true);
        return made;
    }

    // This has to match the folder that CustomConfigurationPaths derives from the bundle, because
    // the tests write here and InstalledRevision looks there.
    fs::path UserFolder() const { return scratch.Path() / "support" / "Custom Configurations" / kId; }
    // The user's configuration, signed.
    void InstallLocal(int revision, const std::map<std::string, std::string>& more = {})
    {
        // A ConfigurationFolder made on a given path leaves its files in place when it goes out of
        // scope, which the tests rely on.
        rdtest::ConfigurationFolder folder(UserFolder());
        for (const auto& [name, content] : more)
            folder.Write(name, content);
        // Signing comes after the other files are written, so that the signature covers them as
        // well.
        folder.Signed(Document(revision));
    }
    // The revision of the configuration in place now, -1 for none.
    int InstalledRevision() const
    {
        // This loads with the signature check on, so files that are incomplete or do not fit
        // together count as no configuration. Asking for the paths also makes the user's folder if
        // it is missing.
        const auto found = FindNewestConfiguration(CustomConfigurationPaths(rdhelper::Utf8ToWString(kId), bundle, false),
                                                   {kOrvatineModuleName}, false);
        return found ? found->GetInt(IntProperty::Revision) : -1;
    }
    bool Update(const std::string& id = kId)
    {
        // The last argument is the longest wait for proxy settings, in seconds. MakeUpdater has
        // already given them, so these updates do not wait.
        return updater->UpdateConfigurationIfRequired(nullptr, rdhelper::Utf8ToWString(id), 15);
    }
    bool TemporaryFolderEmpty() const { return fs::is_empty(temporary); }

    rdtest::LogCapture log;
    rdtest::ScratchFolder scratch;
    // This is initialised from scratch and must stay declared after it, as members are built in
    // the order of their declaration.
    fs::path temporary = scratch.Path() / "tmp";
    ApplicationBundle bundle;
    FakeConfigurationServer server;
    std::unique_ptr<CustomConfigurationUpdater> updater;
};

TEST_F(CustomConfigurationUpdaterTest, ARevisionThatDiffersInstallsTheServedConfiguration)
{
    // Nothing local and revision 0: current, nothing downloaded.
    server.SetRevision(kId, 200, "0\r\n");
    // A missing local configuration compares as revision 0, which is why the server's 0 is equal
    // to it. The line break after the number is no part of it.
    EXPECT_TRUE(Update());
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/rev/acme.txt"});

    // A local revision 5 and the server's 4: the server's is installed, also when it is lower. The
    // stale logo goes with the old configuration.
    InstallLocal(5, {{"logo.png", "old logo"}});
    server.SetRevision(kId, 200, "4");
    server.SetArchive(kId, rdtest::SignedConfigurationArchive({{"Rondelmark.json", Document(4)}, {"disclaimer.txt", "Terms"}}));
    // The revisions are compared for being different, not for being newer: 4 replaces 5, so the
    // server can also take a configuration back to an earlier state.
    EXPECT_TRUE(Update());
    EXPECT_EQ(InstalledRevision(), 4);
    EXPECT_TRUE(fs::exists(UserFolder() / "disclaimer.txt"));
    EXPECT_FALSE(fs::exists(UserFolder() / "logo.png"));
    EXPECT_TRUE(TemporaryFolderEmpty());
    EXPECT_TRUE(log.Text().find("Configuration is outdated.") != std::string::npos);

    // The same revision again: current, no archive fetched.
    const size_t asked = server.Targets().size();
    // Current again means one request more, for the revision text. Fetching the archive would have
    // made it two.
    EXPECT_TRUE(Update());
    EXPECT_EQ(server.Targets().size(), asked + 1);
}

TEST_F(CustomConfigurationUpdaterTest, NotFoundRevokesAndServerErrorsChangeNothing)
{
    InstallLocal(3);
    server.SetRevision(kId, 500);
    // A 500 says nothing about whether the configuration still exists, so the local one stays. A
    // 404 is the answer that removes it.
    EXPECT_FALSE(Update());
    EXPECT_EQ(InstalledRevision(), 3);

    // A body that is no revision is a failure too.
    server.SetRevision(kId, 200, "1 2");
    EXPECT_FALSE(Update());
    EXPECT_EQ(InstalledRevision(), 3);
    EXPECT_TRUE(log.Text().find("Failed to convert revision number.") != std::string::npos);

    server.SetRevision(kId, 404);
    // A revocation is a successful update: it returns true although no configuration is left
    // afterwards.
    EXPECT_TRUE(Update());
    EXPECT_EQ(InstalledRevision(), -1);
    EXPECT_TRUE(log.Text().find("No configuration available. Revoke.") != std::string::npos);
}

TEST_F(CustomConfigurationUpdaterTest, AnArchiveThatFailsAnyCheckInstallsNothing)
{
    // These files make a valid archive on their own, and revision 7 differs from the installed 3.
    // Each spoilt case would therefore be installed but for its one flaw.
    const std::map<std::string, std::string> files{{"Rondelmark.json", Document(7)}, {"logo.png", "new logo"}};
    // The extra members are added beside the signed files, and tamper runs after signing, when the
    // signature file is already in the map. An empty function leaves the files as signed.
    const auto spoilt = [&](std::vector<ZipMember> extra, std::function<void(std::map<std::string, std::string>&)> tamper) {
        return rdtest::SignedConfigurationArchive(files, extra, tamper);
    };
    // "../disclaimer.txt" would land outside the folder the archive is unpacked into, and the link
    // would put another file of the machine in the place of the terms. The archive with the
    // foreign id is signed properly but names "other" where "acme" was asked for. The last case
    // starts with PK, as ZIP files do, so the first letters alone must not decide.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"bad signature", spoilt({}, [](auto& signedFiles) { signedFiles["logo.png"] = "other logo"; })},
        {"no signature", spoilt({}, [](auto& signedFiles) { signedFiles.erase("Rondelmark.sig"); })},
        {"extra entry", spoilt({{"extra.txt", "x"}}, {})},
        {"parent path", spoilt({{"../disclaimer.txt", "x"}}, {})},
        {"link", spoilt({{"disclaimer.txt", "/etc/passwd", ZipMember::Kind::Link}}, {})},
        {"foreign id", rdtest::SignedConfigurationArchive({{"Rondelmark.json", Document(7, "other")}})},
        {"not a zip", "PK but nothing else"},
    };
    // The installed logo differs from the one in the archive, so a copy that stopped halfway would
    // show in the logo even if the revision still read 3.
    InstallLocal(3, {{"logo.png", "old logo"}});
    server.SetRevision(kId, 200, "7");
    for (const auto& [name, archive] : cases) {
        server.SetArchive(kId, archive);
        EXPECT_FALSE(Update()) << name;
        EXPECT_EQ(InstalledRevision(), 3) << name;
        EXPECT_EQ(rdtest::ConfigurationFolder(UserFolder()).Read("logo.png"), "old logo") << name;
        // Whatever was downloaded or unpacked has to be gone after a failure too, not just after a
        // successful installation.
        EXPECT_TRUE(TemporaryFolderEmpty()) << name;
    }
    // The revision is still answered with 7 here, so the update gets as far as the archive and
    // fails there.
    server.SetArchive(kId, "", 500);
    EXPECT_FALSE(Update());
    EXPECT_EQ(InstalledRevision(), 3);
}

TEST_F(CustomConfigurationUpdaterTest, AForeignLocalConfigurationGoesAndABadIdAsksNothing)
{
    // This one is signed and has a high revision, but it lies in the folder of "acme" under
    // another id. It is deleted and counted as none, so the server's 0 then means current.
    rdtest::ConfigurationFolder(UserFolder()).Signed(Document(9, "someone-else"));
    server.SetRevision(kId, 200, "0");
    EXPECT_TRUE(Update());
    EXPECT_FALSE(fs::exists(UserFolder() / "Rondelmark.json"));
    // One for another module counts as none: revision 0 is current, nothing is fetched.
    rdtest::ConfigurationFolder(UserFolder()).Signed("{\"module\": \"Other\", \"id\": \"acme\", \"revision\": 5}");
    EXPECT_TRUE(Update());

    for (const std::string id : {"..", ".", "a/b", "a b", "a%2f"})
        EXPECT_FALSE(Update(id)) << id;
    EXPECT_FALSE(updater->UpdateConfigurationIfRequired(nullptr, L"", 15));
    // The two requests belong to the two updates with the good id. The bad ids and the empty one
    // were refused before a request was made.
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/rev/acme.txt", "/rev/acme.txt"}));
}

TEST_F(CustomConfigurationUpdaterTest, TheFirstCandidateThatReachesTheServerIsKept)
{
    // A plain-HTTP server base that refuses connections: only the proxy, which answers for it,
    // reaches it.
    const std::string unreachable = "http://127.0.0.1:9";
    // A plain HTTP request through a proxy carries the whole URL as its target, so the proxy can
    // compare it with the full address and answer by itself without passing it on.
    rdtest::FakeHttpServer proxy([&](const rdtest::HttpRequestRecord& request) {
        rdtest::HttpAnswer answer;
        if (request.target == unreachable + "/rev/acme.txt")
            answer.body = "2";
        else if (request.target == unreachable + "/configs/acme.zip")
            answer.body = rdtest::SignedConfigurationArchive({{"Rondelmark.json", Document(2)}});
        else
            answer.status = 404;
        return answer;
    });
    // The updater is not made with MakeUpdater here, because that already hands over an empty list
    // of proxies.
    updater = std::make_unique<CustomConfigurationUpdater>(
        std::vector<std::wstring>{kOrvatineModuleName}, false,
        std::make_shared<CustomConfigurationUpdaterImplLinux>(bundle, temporary));
    // The bases are plain HTTP, so there is no certificate to verify and the authority file stays
    // empty.
    updater->SetServers({unreachable, unreachable, ""});
    // This candidate names no host. It stands first, so the update has to get past it to reach the
    // working proxy.
    ProxyCandidate noHost;
    noHost.type = 1;
    ProxyCandidate viaProxy;
    viaProxy.type = 1;
    viaProxy.options = rdhelper::ProxyOptions(L"127.0.0.1", proxy.Port(), std::nullopt, std::nullopt);
    updater->SetProxies({noHost, viaProxy}, true);

    EXPECT_TRUE(Update());
    EXPECT_EQ(InstalledRevision(), 2);
    // The candidate that worked is remembered, and the port tells it from the one without a host.
    EXPECT_EQ(updater->WorkingProxy().options.port, proxy.Port());
    // Once a proxy works, later candidates are not taken.
    updater->SetProxies({}, true);
    EXPECT_EQ(updater->WorkingProxy().type, 1);
    // The revision and the archive are the two requests the proxy saw, so finding the working
    // candidate cost no request of its own there.
    ASSERT_EQ(proxy.Requests().size(), 2u);
    EXPECT_EQ(proxy.Requests()[1].target, unreachable + "/configs/acme.zip");
}

TEST_F(CustomConfigurationUpdaterTest, TheProxyWaitRunsOnTheTestClock)
{
    server.SetRevision(kId, 200, "0");
    // Makes an updater without calling SetProxies, so that its first update has to wait for them.
    const auto fresh = [&] {
        auto made = std::make_unique<CustomConfigurationUpdater>(
            std::vector<std::wstring>{kOrvatineModuleName}, false,
            std::make_shared<CustomConfigurationUpdaterImplLinux>(bundle, temporary));
        made->SetServers({server.Base(), server.Base(), server.AuthorityFile().string()});
        return made;
    };
    const std::string timedOut = "CustomConfigurationUpdater time out on wait for proxy setting";
    // No proxies yet: the request waits its 15 seconds of the test clock, then goes out directly.
    // The transfer itself runs on the real clock again.
    auto clock = std::make_optional<rdplatform::ScopedManualClock>();
    auto waiting = fresh();
    // The updating thread sets this and the test's thread reads it, hence the atomic.
    std::atomic<bool> done{false};
    // The update blocks while it waits for the proxies, so it runs on a thread of its own and this
    // one moves the clock.
    std::thread run([&] {
        EXPECT_TRUE(waiting->UpdateConfigurationIfRequired(nullptr, L"acme", 15));
        done = true;
    });
    // The test clock goes on in steps of 100 ms until the request arrives: not before 15 seconds.
    const uint64_t start = clock->Now();
    EXPECT_TRUE(rdtest::Eventually([&] {
        // The server is looked at before each step, so the clock stands still once the request has
        // been seen.
        if (!server.Targets().empty())
            return true;
        clock->Advance(100);
        // The short real sleep lets the waiting thread notice the new time. The 15 seconds are 150
        // steps of 100 ms, about 0.3 seconds of real sleeping.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return false;
    }));
    // Just a lower bound: the clock may go on a few steps while the request is on its way to the
    // server.
    EXPECT_GE(clock->Now() - start, 15000u);
    // The manual clock may go only now that the request has arrived; taken away earlier, it would
    // change the time in the middle of the wait.
    clock.reset();
    EXPECT_TRUE(rdtest::Eventually([&] { return done.load(); }));
    run.join();
    EXPECT_EQ(server.Targets().size(), 1u);
    EXPECT_NE(log.Text().find(timedOut), std::string::npos);

    // The proxies given during a wait end it at once.
    auto second = fresh();
    // The first thread has been joined, so the flag can be used again.
    done = false;
    std::thread other([&] {
        EXPECT_TRUE(second->UpdateConfigurationIfRequired(nullptr, L"acme", 15));
        done = true;
    });
    // This may come before or after the other thread starts to wait, and the update must finish
    // either way. The manual clock is gone, so a wait that missed this call would last 15 real
    // seconds.
    second->SetProxies({}, true);
    EXPECT_TRUE(rdtest::Eventually([&] { return done.load(); }));
    other.join();
}

TEST_F(CustomConfigurationUpdaterTest, TheGuiUpdaterNeedsAnIdAndIsOnePerProcess)
{
    rdgui::CustomConfigurationUpdaterGUI gui(std::make_shared<CustomConfigurationUpdaterImplLinux>(bundle, temporary));
    gui.SetServers({server.Base(), server.Base(), server.AuthorityFile().string()});
    gui.SetProxies({}, true);
    // An empty id is refused before the server is asked, which the empty list of targets confirms.
    EXPECT_FALSE(gui.UpdateConfigurationIfRequired(L""));
    EXPECT_TRUE(server.Targets().empty());
    server.SetRevision(kId, 200, "0");
    EXPECT_TRUE(gui.UpdateConfigurationIfRequired(L"acme"));
    EXPECT_EQ(rdgui::CustomConfigurationUpdaterGUI::GetInstance(), rdgui::CustomConfigurationUpdaterGUI::GetInstance());
}

TEST(ConfigurationRevisionTextTest, ReadsOneDecimalNumberAcrossLineBreaks)
{
    // Turns value and failure into one text so that both compare the same way. The revision comes
    // back through a reference and counts only when the call returns true.
    const auto read = [](const std::string& body) {
        uint32_t revision = 0;
        std::string error;
        return ParseRevisionText(body, revision, error) ? std::to_string(revision) : "fails";
    };
    EXPECT_EQ(read("12\r\n"), "12");
    // Line breaks are taken out before reading and do not end the number, so "1", a line break and
    // "2" read as 12. Blanks are not taken out, which is why "1 2" and " 12" fail.
    EXPECT_EQ(read("1\r\n2"), "12");
    EXPECT_EQ(read("+7"), "7");
    // A minus sign is accepted and the value wraps in 32 bits: -1 becomes 4294967295, the largest
    // revision. 4294967296 is one more than fits and fails.
    EXPECT_EQ(read("-1"), "4294967295");
    EXPECT_EQ(read("4294967295"), "4294967295");
    // The length is bounded with the line breaks counted: 60 and 4 digits make 64 characters and
    // pass, while 61 and the same digits make 65 and fail.
    EXPECT_EQ(read(std::string(60, '\n') + "1234"), "1234");
    EXPECT_EQ(read("4294967296"), "fails");
    EXPECT_EQ(read("1 2"), "fails");
    EXPECT_EQ(read(" 12"), "fails");
    EXPECT_EQ(read(""), "fails");
    EXPECT_EQ(read("+"), "fails");
    // The text has to be a number to its end, so "7.0" fails and is not read as 7.
    EXPECT_EQ(read("7.0"), "fails");
    EXPECT_EQ(read(std::string(61, '\n') + "1234"), "fails");
}

} // namespace
} // namespace customconfigurationupdatertest
