// The own account picture end to end: two programs signed in to accounts that hold each other as
// contacts, each on an Xvfb of its own, online through the fake router and the fake master, whose
// account server works with its avatar service, HTTPS upload endpoint and picture host (their
// addresses and authority given to the programs as settings). On A a person opens the account
// properties, chooses a 3000 x 2000 PNG in the file panel, and A uploads a 2048 x 2048 JPEG of at
// most 1 MiB; the service tells A over the secure channel, A changes the address on the master and
// confirms, and within 5 s B's contacts window shows account one's new picture. Started again, B
// takes the picture from its disk cache and the picture host hears nothing. A pictures.cache cut
// short leaves the cache empty and deletes no picture file; an entry naming "../x.dat" does not
// read that file. No token, signature or session key shows in any log or output, and every
// process ends on SIGTERM with 0.
#include "app/AccountWindowsAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "support/DisplayTool.h"
#include "support/FakeAccountServer.h"
#include "support/JpegTestImages.h"
#include "support/PngPicture.h"
#include "support/PpmPicture.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"
#include "ui/qt/account/QtContactsWindow.h"
#include "ui/qt/shell/QtMainWindowView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace accountpictureendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::FakeAccountServer;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;
using namespace rdtest::accountwindows;

// The picture: one colour that nothing else in the window has, so that its scaled form is that
// colour too; and another for a file outside the cache folder.
constexpr uint32_t kPictureColour = 0xc828aa;
constexpr uint32_t kOutsideColour = 0x20d040;
constexpr int kColourTolerance = 28;
// Pixels of that colour in the contact's row that make its picture shown (a 16-point picture
// less its border).
constexpr std::size_t kShownPixels = 100;
constexpr auto kPictureLimit = std::chrono::seconds(5);

// The shared set-up of the steps: the displays, the peers with the avatar service, the two
// programs and what the steps hand on.
class PictureRun {
public:
    PictureRun()
    {
        fs::create_directories(m_avatars);
        // The programs may run as another user, who reads the authority and the picture there.
        for (const fs::path& folder : {m_scratch.Path(), m_avatars})
            fs::permissions(folder, fs::perms::all, fs::perm_options::add);
        std::ofstream(m_book) << FakeAccountServer::WriteBook(
            {MakeAccount(kOneId, kOneName, kOnePassword, 1, L"Friends", 11, kTwoId, L"Two"),
             MakeAccount(kTwoId, kTwoName, kTwoPassword, 2, L"Team", 21, kOneId, L"One")});
        const rdtest::PngPicture png{3000, 2000, std::vector<uint32_t>(3000 * 2000, kPictureColour)};
        std::ofstream(m_png, std::ios::binary) << rdtest::EncodePng(png);
    }
    bool DisplaysAvailable() const { return m_displayA.Available() && m_displayB.Available(); }
    std::string DisplayProblem() const { return m_displayA.Problem() + m_displayB.Problem(); }

    void StartPeers(const std::vector<std::string>& masterExtra = {})
    {
        std::vector<std::string> master{"--accounts", m_book.string(), "--request-log", m_requests.string(),
                                        "--avatar-service", m_avatars.string()};
        master.insert(master.end(), masterExtra.begin(), masterExtra.end());
        m_peers.emplace(std::vector<std::string>{}, master);
        ASSERT_TRUE(rdtest::Eventually([&] { return fs::exists(m_avatars / "avatar-hosts"); },
                                       ProgramProcess::kWaitLimit))
            << "the avatar service did not start";
        std::istringstream hosts(FileText(m_avatars / "avatar-hosts"));
        for (std::string word, value; hosts >> word >> value;)
            (word == "upload" ? m_uploadHost : m_pictureHost) = value;
        ASSERT_FALSE(m_uploadHost.empty());
        ASSERT_FALSE(m_pictureHost.empty());
    }

    // Signed in to the account, with the picture servers as settings.
    std::vector<std::string> Arguments(const char* lanPort, const char* name, const rdtest::SessionPasswordFile& password)
    {
        std::vector<std::string> arguments =
            SignInArguments(*m_peers, lanPort, name, {"-AccountPasswordFile", password.Path().string()});
        arguments.insert(arguments.end(),
                         {"-AccountPictureUploadHost", m_uploadHost, "-AccountPictureTestUploadHost", m_uploadHost,
                          "-AccountPictureHost", m_pictureHost, "-AccountPictureCaPath",
                          (m_avatars / "avatar-ca.pem").string()});
        return arguments;
    }
    std::vector<std::string> ArgumentsOfA() { return Arguments("5940", kOneName, m_onePassword); }
    std::vector<std::string> ArgumentsOfB() { return Arguments("5941", kTwoName, m_twoPassword); }

    bool SignedIn(SessionProgram& program, const std::string& display, const char* name)
    {
        return rdtest::RoutedOnline(program) &&
               Says(program.Program(), std::string("rondelmark: account: logged in as ") + name) &&
               WindowShown(display, Window::kTitle);
    }

    // Pixels near the colour in the contact's row (row 1, below its group) of B's contacts window.
    std::size_t RowPixels(const std::string& display, uint32_t colour)
    {
        return rdtest::accountwindows::RowPixels(display, m_scratch.Path() / "contacts.ppm", 1, colour,
                                                 kColourTolerance);
    }
    bool RowShows(const std::string& display, uint32_t colour, std::chrono::seconds limit)
    {
        return rdtest::Eventually([&] { return RowPixels(display, colour) >= kShownPixels; }, limit);
    }

    // SIGTERM ends the program with 0 and in order: its shut-down ran, and nothing asked for a
    // part of it already gone. Its output and log join what is searched for secrets.
    void StopInOrder(SessionProgram& program)
    {
        program.StopAndExpectCleanExits();
        const std::string log = program.Log();
        EXPECT_NE(log.find("ShutDownOnce"), std::string::npos) << log;
        EXPECT_EQ(log.find("Instance null"), std::string::npos) << log;
        m_seen += program.Program().Output() + log;
    }

    // No secret of the uploads (the service wrote down `count`, in their forms) in what was seen.
    void ExpectNoSecretSeen(std::size_t count) const
    {
        std::istringstream secrets(FileText(m_avatars / "avatar-secrets"));
        std::size_t checked = 0;
        for (std::string secret; std::getline(secrets, secret);) {
            if (secret.empty())
                continue;
            ++checked;
            EXPECT_EQ(m_seen.find(secret), std::string::npos) << "a secret in an output or log: " << secret;
        }
        EXPECT_EQ(checked, count) << FileText(m_avatars / "avatar-secrets");
    }

    std::string Requests() const { return FileText(m_requests); }
    std::size_t PictureRequests() const { return Count(Requests(), "picture request "); }
    bool Logged(const std::string& text) const
    {
        return rdtest::Eventually([&] { return Requests().find(text) != std::string::npos; },
                                  ProgramProcess::kWaitLimit);
    }
    static fs::path CacheOf(const SessionProgram& program, uint32_t account)
    {
        return program.Home() / ".cache" / "rondelmark" / "AccountPictureCache" / std::to_string(account);
    }
    static std::vector<fs::path> PictureFiles(const fs::path& folder)
    {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".dat")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    // The file names the cache's pictures.cache gives its pictures.
    static std::vector<std::string> NamedFiles(const fs::path& folder)
    {
        std::vector<std::string> names;
        const std::string text = FileText(folder / "pictures.cache");
        const std::regex name("\"PictureFileName\"\\s*:\\s*\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
            names.push_back((*it)[1].str());
        return names;
    }

    rdtest::XvfbServer m_displayA{"1024x768x24"};
    rdtest::XvfbServer m_displayB{"1024x768x24"};
    rdtest::ScratchFolder m_scratch;
    const fs::path m_avatars = m_scratch.Path() / "avatars";
    const fs::path m_book = m_scratch.Path() / "accounts.json";
    const fs::path m_requests = m_scratch.Path() / "requests";
    const fs::path m_png = m_scratch.Path() / "new picture.png";
    const rdtest::SessionPasswordFile m_onePassword{Utf8(kOnePassword), SessionProgram::User()};
    const rdtest::SessionPasswordFile m_twoPassword{Utf8(kTwoPassword), SessionProgram::User()};
    std::optional<rdtest::RoutedPeers> m_peers;
    std::string m_uploadHost;
    std::string m_pictureHost;
    // Every output and log of every run, searched for the secrets at the end.
    std::string m_seen;
};

void ThePictureTravels(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    PictureRun run;
    if (!run.DisplaysAvailable())
        GTEST_SKIP() << run.DisplayProblem();
    ASSERT_NO_FATAL_FAILURE(run.StartPeers());
    const std::string displayA = run.m_displayA.Name();
    const std::string displayB = run.m_displayB.Name();

    // Both signed in; B's window shows account one's contact without a picture of that colour.
    SessionProgram a(run.ArgumentsOfA(), nullptr, displayA, true);
    ASSERT_TRUE(run.SignedIn(a, displayA, kOneName)) << a.Program().Output() << a.Log() << run.Requests();
    SessionProgram b(run.ArgumentsOfB(), nullptr, displayB, true);
    ASSERT_TRUE(run.SignedIn(b, displayB, kTwoName)) << b.Program().Output() << b.Log() << run.Requests();
    EXPECT_LT(run.RowPixels(displayB, kPictureColour), kShownPixels);

    // A uploads the chosen picture as a 2048 x 2048 JPEG of at most 1 MiB; the service publishes
    // it, A changes the address on the master and confirms.
    ASSERT_NO_FATAL_FAILURE(ChoosePictureThroughTheWindow(displayA, run.m_png));
    ASSERT_TRUE(run.Logged(" published")) << run.Requests() << a.Log();
    const std::regex uploaded("avatar upload job=([0-9a-f-]{36}) bytes=([0-9]+) size=([0-9?x]+) type=([^ ]+) published");
    std::smatch m;
    const std::string requests = run.Requests();
    ASSERT_TRUE(std::regex_search(requests, m, uploaded)) << requests;
    const std::string job = m[1].str();
    EXPECT_LE(std::stoul(m[2].str()), 1024ul * 1024ul);
    EXPECT_EQ(m[3].str(), "2048x2048");
    EXPECT_EQ(m[4].str(), "image/jpeg");
    EXPECT_TRUE(run.Logged("avatar result job=" + job + " sent")) << run.Requests();
    ASSERT_TRUE(run.Logged("account request type=16 ")) << run.Requests() << a.Log();
    // Within 5 s of the master's change, B's contacts window shows the new picture.
    EXPECT_TRUE(run.RowShows(displayB, kPictureColour, kPictureLimit))
        << run.RowPixels(displayB, kPictureColour) << " pixels of the picture; " << run.Requests() << b.Log();
    EXPECT_TRUE(run.Logged("avatar confirmation job=" + job + " success=1")) << run.Requests() << a.Log();

    // B again: the picture comes from its disk cache, and the picture host hears nothing.
    run.StopInOrder(b);
    const fs::path cacheB = PictureRun::CacheOf(b, kTwoId);
    ASSERT_FALSE(PictureRun::NamedFiles(cacheB).empty()) << FileText(cacheB / "pictures.cache");
    const std::size_t served = run.PictureRequests();
    b.StartAgain(run.ArgumentsOfB());
    ASSERT_TRUE(run.SignedIn(b, displayB, kTwoName)) << b.Program().Output() << b.Log();
    EXPECT_TRUE(run.RowShows(displayB, kPictureColour, ProgramProcess::kWaitLimit)) << b.Log();
    EXPECT_EQ(run.PictureRequests(), served) << run.Requests();
    run.StopInOrder(b);

    // Cut short, the file gives an empty cache (the picture is downloaded again), and no picture
    // file is deleted while it was unreadable; afterwards every file the new one names is there.
    const std::vector<fs::path> files = PictureRun::PictureFiles(cacheB);
    ASSERT_FALSE(files.empty());
    const std::string whole = FileText(cacheB / "pictures.cache");
    std::ofstream(cacheB / "pictures.cache", std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);
    b.StartAgain(run.ArgumentsOfB());
    ASSERT_TRUE(run.SignedIn(b, displayB, kTwoName)) << b.Program().Output() << b.Log();
    EXPECT_TRUE(run.RowShows(displayB, kPictureColour, ProgramProcess::kWaitLimit)) << b.Log();
    EXPECT_GT(run.PictureRequests(), served) << run.Requests();
    for (const fs::path& file : files)
        EXPECT_TRUE(fs::exists(file)) << file;
    run.StopInOrder(b);
    for (const std::string& name : PictureRun::NamedFiles(cacheB))
        EXPECT_TRUE(fs::exists(cacheB / name)) << name;

    // An entry naming "../x.dat" does not read that file: a picture of another colour there is
    // never shown, and the real one is.
    const std::regex baseUrl("\"BaseURL\"\\s*:\\s*\"([^\"]*)\"");
    const std::string held = FileText(cacheB / "pictures.cache");
    ASSERT_TRUE(std::regex_search(held, m, baseUrl)) << held;
    const std::vector<uint8_t> outside =
        rdtest::EncodeJpeg(rdtest::SolidImage(256, 256, kOutsideColour >> 16, kOutsideColour >> 8 & 0xff,
                                              kOutsideColour & 0xff),
                           90, false);
    std::ofstream(cacheB.parent_path() / "x.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(outside.data()), std::streamsize(outside.size()));
    std::ofstream(cacheB / "pictures.cache", std::ios::binary | std::ios::trunc)
        << "{\"Version\":2,\"Accounts\":[{\"AccountId\":" << kOneId << ",\"BaseURL\":\"" << m[1].str()
        << "\",\"Pictures\":[{\"PictureSize\":16,\"PictureFileName\":\"../x.dat\",\"PictureMimeType\":\"image/jpeg\"},"
           "{\"PictureSize\":64,\"PictureFileName\":\"../x.dat\",\"PictureMimeType\":\"image/jpeg\"}]}]}";
    const std::size_t before = run.PictureRequests();
    b.StartAgain(run.ArgumentsOfB());
    ASSERT_TRUE(run.SignedIn(b, displayB, kTwoName)) << b.Program().Output() << b.Log();
    EXPECT_TRUE(run.RowShows(displayB, kPictureColour, ProgramProcess::kWaitLimit)) << b.Log();
    EXPECT_LT(run.RowPixels(displayB, kOutsideColour), kShownPixels);
    EXPECT_GT(run.PictureRequests(), before) << run.Requests();
    EXPECT_TRUE(fs::exists(cacheB.parent_path() / "x.dat"));

    // SIGTERM ends every process with 0, and no secret of the upload shows anywhere.
    run.StopInOrder(b);
    run.StopInOrder(a);
    EXPECT_EQ(run.m_peers->master.Stop(), 0);
    EXPECT_EQ(run.m_peers->router.Stop(), 0);
    run.ExpectNoSecretSeen(6);
}

TEST(AccountPictureEndToEndTest, APictureChosenOnAReachesBsContactsFromTheMasterAndItsDiskCache)
{
    rdtest::RunInOwnNetworkNamespace(ThePictureTravels);
}

// Told to stay silent, the service publishes the upload but never tells A: 30 s after the
// endpoint's answer A gives up with the time-out, the master is never asked to change the
// address, and the next picture chosen is uploaded as the first was.
void TheServiceStaysSilent(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    PictureRun run;
    if (!run.DisplaysAvailable())
        GTEST_SKIP() << run.DisplayProblem();
    ASSERT_NO_FATAL_FAILURE(run.StartPeers({"--avatar-silent"}));
    const std::string displayA = run.m_displayA.Name();
    SessionProgram a(run.ArgumentsOfA(), nullptr, displayA, true);
    ASSERT_TRUE(run.SignedIn(a, displayA, kOneName)) << a.Program().Output() << a.Log() << run.Requests();

    ASSERT_NO_FATAL_FAILURE(ChoosePictureThroughTheWindow(displayA, run.m_png));
    ASSERT_TRUE(run.Logged(" silent")) << run.Requests() << a.Log();
    const auto answered = std::chrono::steady_clock::now();
    const std::regex silent("avatar upload job=([0-9a-f-]{36}) [^\\n]* silent");
    std::smatch m;
    std::string requests = run.Requests();
    ASSERT_TRUE(std::regex_search(requests, m, silent)) << requests;
    const std::string job = m[1].str();
    const std::size_t firstEnd = std::size_t(m.position(0) + m.length(0));

    const std::string timedOut = "AvatarService Timeout of request " + job;
    EXPECT_TRUE(rdtest::Eventually([&] { return a.Log().find(timedOut) != std::string::npos; },
                                   std::chrono::seconds(60)))
        << a.Log();
    // The wait started with the endpoint's answer, a moment before the service noted the upload.
    EXPECT_GE(std::chrono::steady_clock::now() - answered, std::chrono::seconds(29));
    requests = run.Requests();
    EXPECT_EQ(requests.find("account request type=16 "), std::string::npos) << requests;
    EXPECT_EQ(requests.find("avatar result job="), std::string::npos) << requests;
    EXPECT_EQ(Count(a.Log(), "AccountPictureUpload::UpdatePictureURLOnMaster"), 0u) << a.Log();

    // The next picture goes up as the first did, under a job of its own, once the person has
    // closed the properties (they lie over the main window's menu).
    Focus(displayA, "Account Properties");
    Run(displayA, {{"key", "Escape"}});
    ASSERT_TRUE(WindowGone(displayA, "Account Properties"));
    ASSERT_NO_FATAL_FAILURE(ChoosePictureThroughTheWindow(displayA, run.m_png));
    EXPECT_TRUE(rdtest::Eventually([&] { return Count(run.Requests(), " silent") == 2; }, ProgramProcess::kWaitLimit))
        << run.Requests() << a.Log();
    requests = run.Requests();
    ASSERT_TRUE(std::regex_search(requests.cbegin() + std::ptrdiff_t(firstEnd), requests.cend(), m, silent))
        << requests;
    EXPECT_NE(m[1].str(), job);

    // SIGTERM with the second upload still waiting ends every process with 0; neither upload's
    // secrets show.
    run.StopInOrder(a);
    EXPECT_EQ(run.m_peers->master.Stop(), 0);
    EXPECT_EQ(run.m_peers->router.Stop(), 0);
    run.ExpectNoSecretSeen(12);
}

TEST(AccountPictureEndToEndTest, ASilentServiceEndsTheUploadAfterThirtySecondsAndTheNextOneIsSent)
{
    rdtest::RunInOwnNetworkNamespace(TheServiceStaysSilent);
}

} // namespace
} // namespace accountpictureendtoendtest

#endif
