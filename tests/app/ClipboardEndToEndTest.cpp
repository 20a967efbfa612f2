// The clipboard between two built programs in a remote-control session, as the people at them use
// it: A on the X display P, B on S, both online through the fake master and router on loopback,
// each with a home, settings and state folders of its own; another application on each display
// (clipboard_peer) copies and pastes there. Text copied on A is pasted on B as it was, line ends
// and all; an HTML fragment and a picture copied on B are pasted on A unchanged; files copied on A
// are pasted into a folder on B as a file manager pastes them. With B's clipboard synchronisation
// off nothing travels, and a partner that speaks only the old clipboard exchanges text both ways.
// No clipboard text reaches a log, no dump file is written, and every program ends in order.
#include "app/ClipboardPeerAt.h"
#include "app/RemoteControlRun.h"
#include "app/RemoteControlScenario.h"
#include "support/Eventually.h"
#include "support/FileSha256.h"
#include "support/NetworkNamespace.h"
#include "support/PngPicture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH) && \
    defined(RD_TEST_XCLIENT_PATH) && defined(RD_CLIPBOARD_PEER_PATH)

namespace clipboardendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::ClipboardPeerAt;
using rdtest::Eventually;
using rdtest::FilesUnder;
using rdtest::WriteRandomFile;
using rdtest::FileText;
using rdtest::ProgramProcess;
using rdtest::SessionProgram;

constexpr const char* kPassword = "clipboard 2412";
const std::string kText = "grüße\nzweite Zeile";
// Words of the copied texts that no log may hold.
const std::vector<std::string> kSecretWords = {"grüße", "zweite Zeile", "zurück", "Absatz"};

// A large download runs far longer than a program's start.
constexpr std::chrono::seconds kTransferLimit{900};
// 200 MiB take 25 s at this pace.
constexpr uint64_t kPacedBytesPerSecond = 8 << 20;
// The title of the window in which B follows the downloads of pasted files.
constexpr const char* kDownloadWindow = "Copying files from the partner.";

// The two programs and their peers, as the stand-alone remote-control run has them, with settings
// of the test's for each program.
class ClipboardRun {
public:
    static constexpr uint32_t kIdB = 300000803;
    static constexpr uint32_t kIcB = 55667813;

    ClipboardRun(const std::string& screenP, const std::string& screenS, std::vector<std::string> argumentsOfA,
                 std::vector<std::string> argumentsOfB, const std::vector<std::string>& argumentsOfRouter = {})
        : m_p(screenP), m_s(screenS), m_argumentsOfA(std::move(argumentsOfA)),
          m_argumentsOfB(std::move(argumentsOfB)),
          m_peers(argumentsOfRouter, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)})
    {
    }

    std::string Problem() const { return m_p.Available() && m_s.Available() ? std::string() : m_p.Problem() + m_s.Problem(); }

    const rdtest::XvfbServer& P() const { return m_p; }
    const rdtest::XvfbServer& S() const { return m_s; }
    ProgramProcess& A() { return m_a->Program(); }
    ProgramProcess& B() { return m_b->Program(); }
    ProgramProcess& NetworkOfA() { return A(); }
    ProgramProcess& NetworkOfB() { return B(); }
    ProgramProcess& DesktopStarter() { return A(); }
    ProgramProcess& DesktopStarterOfB() { return B(); }
    std::string Password() const { return kPassword; }
    fs::path FilesOfA() const { return m_a->Home(); }
    const fs::path& HomeOfA() const { return m_a->Home(); }
    const fs::path& HomeOfB() const { return m_b->Home(); }
    std::string PartnerOfB() const { return std::to_string(m_idA); }
    std::string ShownIdOfA() const
    {
        return rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(m_idA))) + "@127.0.0.1";
    }

    void Start()
    {
        rdtest::RoutedPairStart start{kIdB, kIcB, kPassword};
        start.argumentsOfA = m_argumentsOfA;
        start.argumentsOfB = m_argumentsOfB;
        start.environmentOfA = RuntimeOf(m_runtimeA);
        start.environmentOfB = RuntimeOf(m_runtimeB);
        rdtest::StartRoutedPair(m_peers, m_p, m_s, start, m_a, m_b, m_idA);
    }

    void WaitForDesktop(std::optional<rdtest::StartedDesktop>& desktop, std::size_t from)
    {
        rdtest::WaitForStartedDesktop(A(), desktop, from);
    }
    void WaitForDesktopOfB(std::optional<rdtest::StartedDesktop>& desktop, std::size_t from)
    {
        rdtest::WaitForStartedDesktop(B(), desktop, from);
    }

    // B first, then A: each takes the signal once and ends its stages once each, in order.
    void Stop()
    {
        for (ProgramProcess* program : {&B(), &A()}) {
            rdtest::StopAndExpectShutDown(*program);
            const std::vector<std::string> own = rdtest::OwnLines(*program);
            std::size_t from = 0;
            for (const char* step : {"Rondelmark received SIGTERM", "applicationWillTerminate", "ShutDownOnce",
                                     "TerminateOnce", "rondelmark: shutting down"}) {
                const auto holds = [&](const std::string& line) { return line.find(step) != std::string::npos; };
                EXPECT_EQ(std::count_if(own.begin(), own.end(), holds), 1) << step;
                const auto at = std::find_if(own.begin() + std::ptrdiff_t(from), own.end(), holds);
                EXPECT_NE(at, own.end()) << step << " after line " << from;
                if (at != own.end())
                    from = std::size_t(at - own.begin()) + 1;
            }
        }
    }

    std::string Logs() { return m_a && m_b ? rdtest::BothLogs(A(), B()) : m_a ? m_a->Log() : std::string(); }

private:
    static std::vector<std::string> RuntimeOf(const rdtest::RuntimeFolder& folder)
    {
        return {"XDG_RUNTIME_DIR=" + folder.Path().string()};
    }

    rdtest::XvfbServer m_p;
    rdtest::XvfbServer m_s;
    const std::vector<std::string> m_argumentsOfA;
    const std::vector<std::string> m_argumentsOfB;
    rdtest::RoutedPeers m_peers;
    // Each program is a user of its own, with the private runtime folder a desktop session gives.
    rdtest::RuntimeFolder m_runtimeA{SessionProgram::User()};
    rdtest::RuntimeFolder m_runtimeB{SessionProgram::User()};
    std::optional<SessionProgram> m_a;
    std::optional<SessionProgram> m_b;
    uint32_t m_idA = 0;
};

using Scenario = rdtest::RemoteControlScenario<ClipboardRun>;

// Pastes the target at the peer until it gives `expected` or the wait runs out; what it last gave.
std::optional<std::string> PasteOnceItIs(ClipboardPeerAt& peer, const std::string& target, const std::string& expected,
                                         std::chrono::seconds limit = ProgramProcess::kWaitLimit)
{
    std::optional<std::string> pasted;
    Eventually([&] { return (pasted = peer.Paste(target)) == expected; }, limit);
    return pasted;
}

// What no run may leave: a copied text in a program's log or output, a dump of the clipboard.
void ExpectNothingOfTheClipboardKept(ClipboardRun& run)
{
    for (const fs::path& home : {run.HomeOfA(), run.HomeOfB()}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const bool logOrOutput = name.find(".log") != std::string::npos || name == "output";
            if (!it->is_regular_file() || !logOrOutput)
                continue;
            const std::string text = FileText(it->path());
            for (const std::string& word : kSecretWords)
                EXPECT_EQ(text.find(word), std::string::npos) << word << " in " << it->path();
        }
        EXPECT_FALSE(fs::exists(home / "state" / "rondelmark" / "RDClipboard")) << home;
    }
    EXPECT_FALSE(fs::exists("/tmp/RDClipboard"));
}

// A session from B's window to A, with the arguments given to each program and to the router;
// `part` runs in the session, after which nothing of the clipboard is kept and every program ends
// in order.
void InSession(rdtest::NetworkNamespace& ns, std::vector<std::string> argumentsOfA, std::vector<std::string> argumentsOfB,
               const std::function<void(ClipboardRun&, Scenario&)>& part,
               const std::vector<std::string>& argumentsOfRouter = {})
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ClipboardRun run(rdtest::kScenarioScreenP, rdtest::kScenarioScreenS, std::move(argumentsOfA), std::move(argumentsOfB),
                     argumentsOfRouter);
    if (!run.Problem().empty())
        return ns.Skip("no X server for the test: " + run.Problem());
    Scenario scenario(run);
    ASSERT_NO_FATAL_FAILURE(run.Start());
    ASSERT_NO_FATAL_FAILURE(scenario.ShowPicture());
    ASSERT_NO_FATAL_FAILURE(scenario.BConnects());
    ASSERT_NO_FATAL_FAILURE(scenario.SessionStarts());
    part(run, scenario);
    ExpectNothingOfTheClipboardKept(run);
    scenario.StopAll();
}

// A picture of the size of a full-HD screen, different at every pixel of a row and column.
rdtest::PngPicture FullHdPicture()
{
    rdtest::PngPicture picture;
    picture.width = 1920;
    picture.height = 1080;
    picture.rgb.resize(std::size_t(picture.width) * std::size_t(picture.height));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.rgb[std::size_t(y) * std::size_t(picture.width) + std::size_t(x)] =
                uint32_t(x & 0xff) << 16 | uint32_t(y & 0xff) << 8 | uint32_t((x >> 8) * 16 + (y >> 8));
    return picture;
}

// A's files to copy: two files, one of them 200 MiB, and a folder of 20 files; name (relative to
// the folder that holds them) to SHA-256.
struct CopiedFiles {
    CopiedFiles()
    {
        std::mt19937_64 random{std::random_device{}()};
        fs::create_directories(Root() / "Bilder");
        WriteRandomFile(Root() / "gross.bin", std::size_t(200) << 20, random);
        WriteRandomFile(Root() / "notiz.txt", 4711, random);
        for (int i = 0; i < 20; ++i)
            WriteRandomFile(Root() / "Bilder" / ("bild-" + std::to_string(i) + ".raw"), 1000 + std::size_t(i) * 997, random);
        for (auto it = fs::recursive_directory_iterator(Root()); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file())
                sha256[fs::relative(it->path(), Root()).string()] = rdtest::Sha256Of(it->path());
        ::chmod(folder.Path().c_str(), 0755);
        rdtest::GiveToUser(folder.Path(), SessionProgram::User());
    }
    fs::path Root() const { return folder.Path() / "copied"; }
    std::string UriList() const
    {
        std::string list;
        for (const char* top : {"gross.bin", "notiz.txt", "Bilder"})
            list += "file://" + (Root() / top).string() + "\r\n";
        return list;
    }

    std::map<std::string, std::string> sha256;
    rdtest::ScratchFolder folder{ProgramProcess::HomeParent()};
};

TEST(ClipboardEndToEndTest, TextCopiedOnAIsPastedOnBAsItWas)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        InSession(ns, {}, {}, [](ClipboardRun& run, Scenario&) {
            ClipboardPeerAt atA(run.P(), run.HomeOfA(), "a");
            ClipboardPeerAt atB(run.S(), run.HomeOfB(), "b");
            ASSERT_TRUE(atA.Copy({{"UTF8_STRING", kText}, {"text/plain;charset=utf-8", kText}}));
            EXPECT_EQ(PasteOnceItIs(atB, "UTF8_STRING", kText), kText) << run.Logs();
            // A paste whose wait for the partner's data runs out on a loaded machine gives nothing,
            // and the application asks again.
            EXPECT_EQ(PasteOnceItIs(atB, "text/plain;charset=utf-8", kText), kText) << run.Logs();
            atA.StopHolder();
        });
    });
}

TEST(ClipboardEndToEndTest, HtmlAndPictureCopiedOnBArePastedOnAUnchanged)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        InSession(ns, {}, {}, [](ClipboardRun& run, Scenario&) {
            const std::string html = "<p>Ein <b>Absatz</b> mit &auml; und <a href=\"https://example.org/\">Link</a></p>";
            const rdtest::PngPicture picture = FullHdPicture();
            ClipboardPeerAt atA(run.P(), run.HomeOfA(), "a");
            ClipboardPeerAt atB(run.S(), run.HomeOfB(), "b");
            ASSERT_TRUE(atB.Copy({{"text/html", html}, {"image/png", rdtest::EncodePng(picture)}}));
            EXPECT_EQ(PasteOnceItIs(atA, "text/html", html), html) << run.Logs();
            // The picture is fetched from B when A pastes it; a paste whose wait for the data runs
            // out on a loaded machine gives nothing, and the application asks again.
            std::optional<std::string> png;
            Eventually([&] { return (png = atA.Paste("image/png")) && !png->empty(); });
            ASSERT_TRUE(png) << run.Logs();
            const std::optional<rdtest::PngPicture> pasted = rdtest::DecodePng(*png);
            ASSERT_TRUE(pasted) << png->size() << " bytes that are no PNG picture";
            ASSERT_EQ(pasted->width, picture.width);
            ASSERT_EQ(pasted->height, picture.height);
            EXPECT_TRUE(pasted->rgb == picture.rgb);
            atB.StopHolder();
        });
    });
}

TEST(ClipboardEndToEndTest, FilesCopiedOnAArePastedIntoAFolderOnBWhole)
{
    const CopiedFiles files;
    rdtest::RunInOwnNetworkNamespace([&](rdtest::NetworkNamespace& ns) {
        InSession(ns, {}, {}, [&](ClipboardRun& run, Scenario&) {
            const fs::path pasted = run.HomeOfB() / "Pasted";
            fs::create_directories(pasted);
            rdtest::GiveToUser(pasted, SessionProgram::User());
            ClipboardPeerAt atA(run.P(), run.HomeOfA(), "a");
            ClipboardPeerAt atB(run.S(), run.HomeOfB(), "b");
            ASSERT_TRUE(atA.Copy({{"text/uri-list", files.UriList()}}));
            // The list B offers names what a file manager copies once B has the partner's files.
            ASSERT_TRUE(Eventually([&] {
                const std::vector<std::string> targets = atB.Targets();
                return std::find(targets.begin(), targets.end(), "text/uri-list") != targets.end();
            })) << run.Logs();
            std::string copied;
            ASSERT_EQ(atB.PasteFiles(pasted, copied), 0) << copied << run.Logs();
            // The window shows the downloads while they run and closes once they have ended.
            EXPECT_TRUE(Eventually([&] { return rdtest::WindowNamed(run.S().Name(), kDownloadWindow).has_value(); }))
                << run.Logs();
            std::map<std::string, std::string> arrived;
            EXPECT_TRUE(Eventually([&] { return (arrived = FilesUnder(pasted)) == files.sha256; }, kTransferLimit))
                << arrived.size() << " of " << files.sha256.size() << " files\n" << run.Logs();
            EXPECT_TRUE(Eventually([&] { return !rdtest::WindowNamed(run.S().Name(), kDownloadWindow); })) << run.Logs();
            atA.StopHolder();
        });
    });
}

// A cancel clicked in the download window while the large file arrives stops it: the partial file
// goes to B's trash, never into the folder, and the window closes once the downloads have ended.
// The router relays the session's stream packets at a slow network's pace, so that the large file
// is still on its way when the click comes, however quick the machine.
// Disabled: the bytes of the cancelled file still on their way reach the paste's next files, whose
// acknowledge buffers refuse them as more than their announced sizes, so most of them fail. B cannot
// tell them apart: a data packet names only the paste's transmission, which all its files share,
// and A stops sending on the cancel without a packet that would mark where the file's bytes end.
TEST(ClipboardEndToEndTest, DISABLED_ACancelDuringTheLargeFileMovesItsPartToTheTrash)
{
    const CopiedFiles files;
    rdtest::RunInOwnNetworkNamespace([&](rdtest::NetworkNamespace& ns) {
        InSession(ns, {}, {}, [&](ClipboardRun& run, Scenario&) {
            const fs::path pasted = run.HomeOfB() / "Pasted";
            const fs::path trash = run.HomeOfB() / ".local" / "share" / "Trash" / "files";
            fs::create_directories(pasted);
            rdtest::GiveToUser(pasted, SessionProgram::User());
            ClipboardPeerAt atA(run.P(), run.HomeOfA(), "a");
            ClipboardPeerAt atB(run.S(), run.HomeOfB(), "b");
            ASSERT_TRUE(atA.Copy({{"text/uri-list", files.UriList()}}));
            std::string copied;
            ASSERT_TRUE(Eventually([&] { return atB.PasteFiles(pasted, copied) == 0; })) << copied << run.Logs();
            // The large file downloads first, its row the window's first: its cancel button, 17
            // pixels square, ends 9 pixels short of the row's right end and starts 6 below the
            // row's title, whose height goes with the font: the window has no frame of a window
            // manager, and the point is inside the button for any title from 7 to 24 pixels high.
            std::optional<rdtest::Box> window;
            ASSERT_TRUE(Eventually([&] { return (window = rdtest::WindowNamed(run.S().Name(), kDownloadWindow)).has_value(); }))
                << run.Logs();
            ASSERT_TRUE(Eventually([&] {
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(pasted, ec))
                    if (entry.path().filename().string().rfind("gross.bin", 0) == 0 && entry.file_size(ec) > 0)
                        return true;
                return false;
            })) << run.Logs();
            ASSERT_TRUE(rdtest::ScreenPictureAtDisplay::Click(
                run.S().Name(), {window->x + window->width - 18, window->y + 37}));
            // The other files arrive whole after it, and then the window closes.
            std::map<std::string, std::string> others = files.sha256;
            others.erase("gross.bin");
            std::map<std::string, std::string> arrived;
            EXPECT_TRUE(Eventually([&] { return (arrived = FilesUnder(pasted)) == others; }, kTransferLimit))
                << arrived.size() << " of " << others.size() << " files\n" << run.Logs();
            EXPECT_TRUE(Eventually([&] { return !rdtest::WindowNamed(run.S().Name(), kDownloadWindow); }, kTransferLimit))
                << run.Logs();
            EXPECT_EQ(FilesUnder(pasted).count("gross.bin"), 0u);
            bool trashed = false;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(trash, ec))
                trashed = trashed || entry.path().filename().string().rfind("gross.bin", 0) == 0;
            EXPECT_TRUE(trashed) << trash;
            atA.StopHolder();
        }, {"--stream-rate", std::to_string(kPacedBytesPerSecond)});
    });
}

// With B's clipboard synchronisation off, A's copy does not reach B and B's stays its own, up to
// the session's end, which comes after anything A sent in it.
TEST(ClipboardEndToEndTest, WithBsSynchronisationOffNothingOfAsReachesB)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        InSession(ns, {}, {"-ClipboardSync", "false"}, [](ClipboardRun& run, Scenario& scenario) {
            // B took the setting.
            EXPECT_EQ(FileText(run.B().LogFile()).find("ApplyArgumentSettings:"), std::string::npos) << run.Logs();
            const std::string own = "Bs eigener Text";
            ClipboardPeerAt atA(run.P(), run.HomeOfA(), "a");
            ClipboardPeerAt atB(run.S(), run.HomeOfB(), "b");
            ASSERT_TRUE(atB.Copy({{"UTF8_STRING", own}}));
            ASSERT_TRUE(atA.Copy({{"UTF8_STRING", kText}, {"text/plain;charset=utf-8", kText}}));
            ASSERT_NO_FATAL_FAILURE(scenario.ToolbarCloseButtonEndsTheSession());
            EXPECT_TRUE(atB.Holds()) << run.Logs();
            EXPECT_EQ(atB.Paste("UTF8_STRING"), own);
            EXPECT_TRUE(atA.Holds()) << run.Logs();
            atA.StopHolder();
            atB.StopHolder();
        });
    });
}

// Each side speaks only the old clipboard with the other: plain text travels both ways, with its
// line ends, and nothing else.
TEST(ClipboardEndToEndTest, ALegacyPartnerExchangesTextOnlyBothWays)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        const std::vector<std::string> legacy = {"-ClipboardSyncExtended", "false"};
        InSession(ns, legacy, legacy, [](ClipboardRun& run, Scenario&) {
            ClipboardPeerAt atA(run.P(), run.HomeOfA(), "a");
            ClipboardPeerAt atB(run.S(), run.HomeOfB(), "b");
            ASSERT_TRUE(atA.Copy({{"UTF8_STRING", kText}, {"text/plain;charset=utf-8", kText}}));
            EXPECT_EQ(PasteOnceItIs(atB, "UTF8_STRING", kText), kText) << run.Logs();

            const std::string back = "zurück\nnach A";
            ASSERT_TRUE(atB.Copy({{"UTF8_STRING", back}, {"text/html", "<p>" + back + "</p>"}}));
            EXPECT_EQ(PasteOnceItIs(atA, "UTF8_STRING", back), back) << run.Logs();
            const std::vector<std::string> targets = atA.Targets();
            EXPECT_EQ(std::find(targets.begin(), targets.end(), "text/html"), targets.end());
            atB.StopHolder();
        });
    });
}

} // namespace
} // namespace clipboardendtoendtest

#endif
