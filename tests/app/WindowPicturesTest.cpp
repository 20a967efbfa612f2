// The README's pictures of a session's windows come out of scripts/screenshots as a person would
// take them: A's main window, the supporter's remote-control window (found by its title, which
// names A by its ID in groups of three) showing A's screen, and A's session-control panel, each a
// PNG cropped to its window and small; and the program's own icon reaches the window manager.
#include "app/MainWindowAtDisplay.h"
#include "app/RemoteControlRun.h"
#include "app/RoutedPrograms.h"
#include "support/NetworkNamespace.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_README_PATH) && defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace windowpicturestest {
namespace {

namespace fs = std::filesystem;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // Pixels where blue leads: the main window's header box, the program's icon.
    int BluePixels(int fromRow = 0) const
    {
        int count = 0;
        for (int y = fromRow; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &rgb[std::size_t(3 * (y * width + x))];
                count += p[2] > p[0] + 80 && p[2] > p[1] + 40;
            }
        return count;
    }
};

uint32_t BigEndian(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

int Paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// An 8-bit RGB PNG as any viewer reads it: its chunks, the image data inflated, each row's filter
// undone. Nothing for another kind of file.
std::optional<Picture> ReadPng(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), data.begin()))
        return std::nullopt;
    Picture picture;
    std::vector<uint8_t> compressed;
    for (std::size_t at = 8; at + 12 <= data.size();) {
        const uint32_t length = BigEndian(&data[at]);
        const std::string kind(data.begin() + std::ptrdiff_t(at + 4), data.begin() + std::ptrdiff_t(at + 8));
        if (at + 12 + length > data.size())
            return std::nullopt;
        const uint8_t* body = &data[at + 8];
        if (kind == "IHDR") {
            picture.width = int(BigEndian(body));
            picture.height = int(BigEndian(body + 4));
            if (body[8] != 8 || body[9] != 2 || body[12] != 0)
                return std::nullopt;
        } else if (kind == "IDAT") {
            compressed.insert(compressed.end(), body, body + length);
        }
        at += 12 + length;
    }
    const std::size_t stride = std::size_t(picture.width) * 3;
    std::vector<uint8_t> rows((stride + 1) * std::size_t(picture.height));
    uLongf size = rows.size();
    if (picture.width <= 0 || uncompress(rows.data(), &size, compressed.data(), compressed.size()) != Z_OK ||
        size != rows.size())
        return std::nullopt;
    picture.rgb.resize(stride * std::size_t(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t filter = rows[std::size_t(y) * (stride + 1)];
        const uint8_t* raw = &rows[std::size_t(y) * (stride + 1) + 1];
        uint8_t* out = &picture.rgb[std::size_t(y) * stride];
        const uint8_t* up = y > 0 ? out - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= 3 ? out[i - 3] : 0, b = up ? up[i] : 0, c = up && i >= 3 ? up[i - 3] : 0;
            const int predicted = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2
                                                                                                   : Paeth(a, b, c);
            if (filter > 4)
                return std::nullopt;
            out[i] = uint8_t(raw[i] + predicted);
        }
    }
    return picture;
}

TEST(WindowPicturesTest, TheScriptTakesTheThreeWindowsOfASessionSmallAndCropped)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        rdtest::ScratchFolder out(fs::temp_directory_path());
        const fs::path checkout = fs::path(RD_README_PATH).parent_path();
        const std::string command = "RD_BUILD='" + fs::path(RD_PROGRAM_PATH).parent_path().string() + "' '" +
                                    (checkout / "scripts" / "screenshots").string() + "' '" + out.Path().string() +
                                    "' 2>&1";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        ASSERT_EQ(::pclose(pipe), 0) << output;

        struct Expected {
            const char* file;
            int width, height; // 0: as the partner's screen makes it
        };
        const Expected expected[] = {
            {"main-window.png", rdgui::QtMainWindowView::kWidth, rdgui::QtMainWindowView::kHeightQuickSupport},
            {"remote-control-window.png", 0, 0},
            {"session-control-panel.png", 281, 0},
        };
        std::vector<Picture> pictures;
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.file);
            const fs::path file = out.Path() / e.file;
            EXPECT_NE(output.find(file.string()), std::string::npos) << output;
            ASSERT_TRUE(fs::exists(file)) << output;
            rdtest::KeepPicture(file);
            EXPECT_LT(fs::file_size(file), 200u * 1024u);
            const auto picture = ReadPng(file);
            ASSERT_TRUE(picture);
            if (e.width)
                EXPECT_EQ(picture->width, e.width);
            if (e.height)
                EXPECT_EQ(picture->height, e.height);
            pictures.push_back(*picture);
        }
        // A's header box; the panel's logo, the program's own icon; A's screen, its main window's
        // header box with it, below the remote-control window's tab and toolbar.
        EXPECT_GT(pictures[0].BluePixels(), 5000);
        EXPECT_GT(pictures[2].BluePixels(), 400);
        EXPECT_GT(pictures[1].BluePixels(40), 5000);
        EXPECT_GT(pictures[1].width, 1000);
        EXPECT_LE(pictures[1].width, 1600);
        EXPECT_LE(pictures[1].height, 1000);
    });
}

TEST(WindowPicturesTest, TheWindowManagerGetsTheProgramsOwnIcon)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        rdtest::XvfbServer p{"800x600x24"};
        if (!p.Available())
            GTEST_SKIP() << "no X server for the test: " << p.Problem();
        rdtest::RoutedPeers peers;
        std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), "5940");
        arguments.insert(arguments.end(), {"-Module", "OV"});
        rdtest::SessionProgram a(arguments, nullptr, p.Name(), true);
        ASSERT_TRUE(rdtest::MainWindowAtDisplay::Shown(p.Name())) << a.Log();
        // Its sizes, then its pixels as cardinals: one of 64 by 64 among them.
        const std::string icon = rdtest::OutputOnDisplay(
            std::string("xprop -name ") + rdtest::MainWindowAtDisplay::kTitle + " _NET_WM_ICON", p.Name());
        EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL) ="), std::string::npos) << icon.substr(0, 200);
        EXPECT_NE(icon.find("Icon (64 x 64)"), std::string::npos) << icon.substr(0, 200);
    });
}

} // namespace
} // namespace windowpicturestest

#endif
