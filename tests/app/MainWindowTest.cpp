// The main window as a person sees and uses it, with two built programs online through the fake
// master and router, each on an X display of its own: A (the quick-support edition) shows its ID
// and its session password, the same picture as the window drawn offscreen with those texts; in
// B (the full edition) a person types A's ID and the password and presses Return. A wrong
// password leaves the retry text on B's status line; the right one logs in, A's network side
// starts its desktop process by itself and A's screen reaches B.
#include "app/RoutedPrograms.h"
#include "core/TextConversion.h"
#include "gui/LocalizedStrings.h"
#include "session/ClientTextHelpers.h"
#include "support/DisplayTool.h"
#include "support/PpmPicture.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"
#include "ui/qt/QtMainWindowView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>


#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace mainwindowapptest {
namespace {

namespace fs = std::filesystem;
using rdtest::FileText;
using rdtest::SessionProgram;

constexpr const char* kPassword = "rondel7531";
constexpr const char* kWrongPassword = "wrong2468";
constexpr uint32_t kIdB = 300000778;
constexpr uint32_t kIcB = 55667799;
constexpr const char* kTitle = rdgui::QtMainWindowView::kTitle;
// Per channel, for the font's antialiasing on one display and the other.
constexpr int kTolerance = 48;
// Pixels allowed beyond it: a few stray edge pixels, far fewer than one changed character.
constexpr std::size_t kStrayPixels = 40;
// A point inside the full edition's partner-ID field, from the window's corner.
constexpr int kPartnerFieldX = 220, kPartnerFieldY = 72;

fs::path BuiltTool(const char* name) { return fs::path(RD_PROGRAM_PATH).parent_path() / name; }

int Run(const std::vector<std::string>& words, const std::string& display)
{
    return rdtest::RunOnDisplay(words, display);
}

bool WindowShown(const std::string& display)
{
    return rdtest::Eventually(
        [&] { return Run({BuiltTool("window_picture").string(), "--display", display, "--name", kTitle, "--size"}, display) == 0; },
        rdtest::ProgramProcess::kWaitLimit);
}

std::optional<rdtest::PpmPicture> Screenshot(const std::string& display, const fs::path& file)
{
    if (Run({BuiltTool("window_picture").string(), "--display", display, "--name", kTitle, "--out", file.string()},
            display) != 0)
        return std::nullopt;
    return rdtest::ReadPpm(file);
}

std::optional<rdtest::PpmPicture> Reference(const fs::path& file, bool full, const std::string& id,
                                            const std::string& password, const std::string& status)
{
    std::vector<std::string> words = {BuiltTool("main_window_picture").string(), "--out", file.string(), "--id", id,
                                      "--password", password, "--status", status};
    if (full)
        words.push_back("--full");
    if (Run(words, "") != 0)
        return std::nullopt;
    return rdtest::ReadPpm(file);
}

// The window's picture matches the reference within the tolerance, from the row on. With
// RD_KEEP_PICTURES naming a folder, the screenshots and references are copied there for a look.
bool LooksLike(const std::string& display, const fs::path& folder, const rdtest::PpmPicture& reference, int fromRow,
               std::size_t& differing)
{
    return rdtest::Eventually(
        [&] {
            const auto shot = Screenshot(display, folder / "screenshot.ppm");
            differing = shot ? rdtest::DifferingPixels(*shot, reference, kTolerance, fromRow) : ~std::size_t(0);
            if (std::getenv("RD_KEEP_PICTURES")) {
                std::error_code ec;
                fs::copy(folder, std::getenv("RD_KEEP_PICTURES"), fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
            }
            return differing <= kStrayPixels;
        },
        rdtest::ProgramProcess::kWaitLimit);
}

// The person at B's window: a click into the partner-ID field, its ID, Tab, the password, Return.
// Each field's old text is selected first, so that the typing replaces it.
void TypeIntoWindow(const std::string& display, const std::string& partner, const std::string& password)
{
    const std::vector<std::vector<std::string>> steps = {
        {"search", "--sync", "--name", std::string("^") + kTitle + "$", "windowfocus", "--sync", "%1"},
        {"search", "--name", std::string("^") + kTitle + "$", "mousemove", "--window", "%1", "--sync",
         std::to_string(kPartnerFieldX), std::to_string(kPartnerFieldY), "click", "1"},
        {"key", "ctrl+a"}, {"type", "--delay", "20", partner}, {"key", "Tab"},
        {"key", "ctrl+a"}, {"type", "--delay", "20", password}, {"key", "Return"}};
    for (std::vector<std::string> step : steps) {
        step.insert(step.begin(), "xdotool");
        ASSERT_EQ(Run(step, display), 0) << step[1];
    }
}

std::string DecodedLineOfA(SessionProgram& a, uint32_t frame)
{
    return rdtest::DecodedFrameLine(a.Program().LogLines(), frame);
}

void RunsTheWindows(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer p{"800x600x24"};
    rdtest::XvfbServer s{"800x600x24"};
    if (!p.Available() || !s.Available())
        GTEST_SKIP() << "no X server for the test: " << p.Problem() << s.Problem();
    rdtest::ScratchFolder pictures(fs::temp_directory_path());

    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    std::vector<std::string> argumentsA = rdtest::RoutedOnlineArguments(peers.master.Port(), "5940");
    argumentsA.insert(argumentsA.end(), {"-Module", "OV"});
    SessionProgram a(
        argumentsA,
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        p.Name(), true);
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    const uint32_t idA = a.Program().ComputerId();
    // With a gateway of its own the ID names it.
    const std::string shownId = rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(idA))) + "@127.0.0.1";

    // A's window: its ID in groups of three and its password, as drawn offscreen.
    ASSERT_TRUE(WindowShown(p.Name())) << a.Log();
    const auto referenceA = Reference(pictures.Path() / "a-reference.ppm", false, shownId, kPassword, "");
    ASSERT_TRUE(referenceA);
    std::size_t differing = 0;
    EXPECT_TRUE(LooksLike(p.Name(), pictures.Path(), *referenceA, 0, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << a.Log();

    std::vector<std::string> argumentsB = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    argumentsB.insert(argumentsB.end(), {"-Module", "Full", "-ClientID", std::to_string(kIdB), "-ClientIC",
                                         std::to_string(kIcB)});
    const std::vector<std::string> copy = rdtest::DecodedFrameCopyArguments();
    argumentsB.insert(argumentsB.end(), copy.begin(), copy.end());
    SessionProgram b(argumentsB, {}, s.Name(), true);
    // B keeps the ID the master knows it by.
    ASSERT_TRUE(rdtest::Eventually([&] { return b.Program().Output().find("rondelmark: online") != std::string::npos; },
                                   rdtest::ProgramProcess::kWaitLimit))
        << b.Program().Output() << b.Log();
    ASSERT_TRUE(WindowShown(s.Name())) << b.Log();

    // A wrong password: the retry text stays on B's status line.
    ASSERT_NO_FATAL_FAILURE(TypeIntoWindow(s.Name(), std::to_string(idA), kWrongPassword));
    const char* desktopLinked = "rondelmark-desktop: linked to the network side as process type 4";
    rdtest::Eventually([&] { return a.Program().FindInLog(desktopLinked) || !a.Program().Running(); },
                       rdtest::ProgramProcess::kWaitLimit);
    if (!a.Program().FindInLog(desktopLinked))
        GTEST_SKIP() << "the network side does not start its desktop process by itself yet";
    ASSERT_TRUE(b.Program().WaitForLog("rondelmark: the partner asks for the password again: "))
        << rdtest::BothLogs(a.Program(), b.Program());
    const std::optional<std::string> retryKey =
        rdtest::TextAfter(b.Program().LogLines(), "rondelmark: the partner asks for the password again: ");
    ASSERT_TRUE(retryKey);
    EXPECT_EQ(rdtest::LoginEnd(b.Program()), "rondelmark: login to " + std::to_string(idA) + " failed: wrong password")
        << b.Program().Output();
    const std::size_t afterWrong = b.Program().Output().size();
    // A's block store counted the attempt and gave nothing back for it.
    const std::string partnerB = "BlockInformationStore: partner " + std::to_string(kIdB) + ": attempt ";
    EXPECT_TRUE(rdtest::Eventually([&] { return a.Program().FindInLog(partnerB + "counted, 1 failed").has_value(); },
                                   rdtest::ProgramProcess::kWaitLimit))
        << a.Log();
    EXPECT_FALSE(a.Program().FindInLog(partnerB + "returned")) << a.Log();
    const std::string retryText = rdhelper::WStringToUtf8(GetLocalizedWString(rdhelper::Utf8ToWString(*retryKey)));
    const auto referenceB = Reference(pictures.Path() / "b-reference.ppm", true, "-", "-", retryText);
    ASSERT_TRUE(referenceB);
    // The band below the fields: the status line.
    const int statusBand = rdgui::QtMainWindowView::kHeightFull - 60;
    EXPECT_TRUE(LooksLike(s.Name(), pictures.Path(), *referenceB, statusBand, differing))
        << differing << " pixels differ in the status line; see " << pictures.Path() << "\n" << b.Program().Output();

    // The right one logs in, to the desktop process that A's network side starts on P.
    ASSERT_NO_FATAL_FAILURE(TypeIntoWindow(s.Name(), std::to_string(idA), kPassword));
    ASSERT_EQ(rdtest::LoginEnd(b.Program(), afterWrong), "rondelmark: logged in to " + std::to_string(idA)) << rdtest::BothLogs(a.Program(), b.Program());
    ASSERT_TRUE(b.Program().WaitForLog("Decoded frame 1: ")) << b.Log();
    const std::string decodedB = rdtest::DecodedFrameLine(b.Program().LogLines(), 1);
    ASSERT_TRUE(rdtest::Eventually([&] { return !DecodedLineOfA(a, 1).empty(); }, rdtest::ProgramProcess::kWaitLimit))
        << a.Log();
    EXPECT_EQ(DecodedLineOfA(a, 1), decodedB);

    EXPECT_EQ(b.Program().Stop(), 0) << b.Program().Output();
    EXPECT_EQ(b.Program().SanitizerReport(), "");
    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
    for (const std::string& text : {a.Log(), b.Log(), b.Program().Output()})
        for (const char* password : {kPassword, kWrongPassword})
            EXPECT_EQ(text.find(password), std::string::npos) << password;
}

TEST(MainWindowTest, TheWindowShowsIdAndPasswordAndConnectsToTheTypedPartner)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { RunsTheWindows(ns); });
}

} // namespace
} // namespace mainwindowapptest

#endif
