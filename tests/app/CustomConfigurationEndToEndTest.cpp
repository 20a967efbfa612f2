// A customised edition as it starts: the built program, whose installation names the configuration
// id "acme", asks the tests' configuration server over HTTPS for the revision, downloads the
// signed configuration, verifies and installs it, and shows its logo, title and explanation in its
// main window, the same picture as the window drawn offscreen with them. When the server answers
// 404 the next start removes it again; a served archive with a bad signature, an extra entry, a
// "../" name or a link installs nothing, and the configuration before stays and is shown.
#include "app/MainWindowAtDisplay.h"
#include "app/ProgramRun.h"
#include "support/FakeConfigurationServer.h"
#include "support/ScratchFolder.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(RD_PROGRAM_PATH)

namespace customconfigurationendtoendtest {
namespace {

namespace fs = std::filesystem;
using rdtest::ZipMember;
using Window = rdtest::MainWindowAtDisplay;

constexpr const char* kTitle = "Acme Remote Help";
constexpr const char* kExplanation = "Call 555 0100 first.";

// A PNG of one colour, made by hand: the signature, IHDR, one IDAT of the zlib-packed rows, IEND.
std::string SolidPng(int size, uint8_t r, uint8_t g, uint8_t b)
{
    const auto be32 = [](uint32_t value) {
        return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    };
    const auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        return be32(uint32_t(data.size())) + body + be32(crc);
    };
    std::string rows;
    for (int y = 0; y < size; ++y) {
        rows += '\0';
        for (int x = 0; x < size; ++x)
            rows += {char(r), char(g), char(b)};
    }
    uLongf packedSize = compressBound(uLong(rows.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
             uLong(rows.size()));
    packed.resize(packedSize);
    const std::string header = be32(uint32_t(size)) + be32(uint32_t(size)) + std::string{8, 2, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

std::string Document(int revision, const std::string& title)
{
    return "{\"module\": \"Orvatine\", \"id\": \"acme\", \"revision\": " + std::to_string(revision) +
           ", \"appearance\": {\"title\": \"" + title + "\", \"explanation\": \"" + kExplanation + "\"}}";
}

// The top rows of a picture: the customised header.
rdtest::PpmPicture TopRows(const rdtest::PpmPicture& picture, int rows)
{
    rdtest::PpmPicture top = picture;
    top.height = std::min(rows, picture.height);
    top.rgb.resize(std::size_t(top.width) * std::size_t(top.height) * 3);
    return top;
}

class CustomConfigurationEndToEndTest : public testing::Test {
protected:
    CustomConfigurationEndToEndTest()
    {
        fs::create_directories(library);
        std::ofstream(library / "idcacme");
        fs::create_directories(home.Path() / "data");
        fs::create_directories(home.Path() / "tmp");
    }

    // One start of the program until its window is shown (the update runs before it), then its end.
    bool RunUntilShown(std::string& output)
    {
        rdtest::RunOptions options;
        options.display = display.Name();
        rdtest::ProgramRun program(RD_PROGRAM_PATH, home.Path(),
                                   {"-CustomConfigurationServer", server.Base(),
                                    "-CustomConfigurationServerCertificates", server.AuthorityFile().string()},
                                   options);
        const bool shown = Window::Shown(display.Name());
        if (shown)
            shot = Window::Screenshot(display.Name(), pictures.Path() / "screenshot.ppm");
        const int status = program.Stop();
        output = program.Output() + "\nexit " + std::to_string(status);
        return shown && status == 0;
    }
    fs::path Installed(const std::string& name) const
    {
        return home.Path() / "data" / "rondelmark" / "Custom Configurations" / "acme" / name;
    }
    // The screenshot's header matches the offscreen window with this title and the logo.
    bool ShowsHeader(const std::string& title, const fs::path& logo, std::size_t& differing)
    {
        const fs::path file = pictures.Path() / ("reference-" + title.substr(0, 4) + ".ppm");
        if (rdtest::RunOnDisplay({Window::BuiltTool("main_window_picture").string(), "--out", file.string(), "--title",
                                  title, "--explanation", kExplanation, "--logo", logo.string()},
                                 "") != 0 ||
            !shot)
            return false;
        const auto reference = rdtest::ReadPpm(file);
        if (!reference || reference->height != shot->height)
            return false;
        const int band = rdgui::QtMainWindowView::kHeaderHeight + 12;
        differing = rdtest::DifferingPixels(TopRows(*shot, band), TopRows(*reference, band), Window::kTolerance);
        return differing <= Window::kStrayPixels;
    }

    rdtest::XvfbServer display{"800x600x24"};
    rdtest::ScratchFolder home;
    rdtest::ScratchFolder pictures{fs::temp_directory_path()};
    fs::path library = home.Path() / "root" / "usr" / "lib" / "rondelmark" / "Library";
    rdtest::FakeConfigurationServer server;
    std::optional<rdtest::PpmPicture> shot;
};

TEST_F(CustomConfigurationEndToEndTest, ADownloadedConfigurationIsShownAndRevokedAndBadArchivesInstallNothing)
{
    if (!display.Available())
        GTEST_SKIP() << "no X server for the test: " << display.Problem();
    const std::string logo = SolidPng(48, 0xC0, 0x30, 0x30);
    const fs::path logoFile = pictures.Path() / "logo.png";
    std::ofstream(logoFile, std::ios::binary) << logo;
    std::string output;

    // Revision 3 is downloaded, verified, installed and shown.
    server.SetRevision("acme", 200, "3\n");
    server.SetArchive("acme", rdtest::SignedConfigurationArchive(
                                  {{"Rondelmark.json", Document(3, kTitle)}, {"logo.png", logo}}));
    ASSERT_TRUE(RunUntilShown(output)) << output;
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/rev/acme.txt", "/configs/acme.zip"}));
    ASSERT_TRUE(fs::exists(Installed("Rondelmark.json"))) << output;
    EXPECT_EQ(rdtest::FileText(Installed("logo.png")), logo);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->height, rdgui::QtMainWindowView::kHeightQuickSupport);
    std::size_t differing = 0;
    EXPECT_TRUE(ShowsHeader(kTitle, logoFile, differing)) << differing << " pixels differ; see " << pictures.Path();

    // Revision 4 in archives that fail a check: nothing of them is installed, revision 3 stays.
    const std::map<std::string, std::string> four{{"Rondelmark.json", Document(4, "Forged")}, {"logo.png", logo}};
    const std::vector<std::pair<const char*, std::string>> bad{
        {"bad signature", rdtest::SignedConfigurationArchive(four, {}, [](auto& files) {
             files["Rondelmark.json"] = Document(4, "Changed after signing");
         })},
        {"extra entry", rdtest::SignedConfigurationArchive(four, {{"run.sh", "#!/bin/sh\n"}})},
        {"parent name", rdtest::SignedConfigurationArchive(four, {{"../disclaimer.txt", "x"}})},
        {"link", rdtest::SignedConfigurationArchive(four, {{"disclaimer.txt", "/etc/shadow", ZipMember::Kind::Link}})},
    };
    server.SetRevision("acme", 200, "4");
    const std::string installed = rdtest::FileText(Installed("Rondelmark.json"));
    for (const auto& [name, archive] : bad) {
        server.SetArchive("acme", archive);
        ASSERT_TRUE(RunUntilShown(output)) << name << "\n" << output;
        EXPECT_EQ(rdtest::FileText(Installed("Rondelmark.json")), installed) << name;
        EXPECT_FALSE(fs::exists(Installed("disclaimer.txt"))) << name;
        EXPECT_TRUE(ShowsHeader(kTitle, logoFile, differing)) << name << ": " << differing << " pixels differ";
    }
    EXPECT_TRUE(fs::is_empty(home.Path() / "tmp" / ("rondelmark-" + std::to_string(rdtest::ProgramProcess::kNobody))) ||
                !fs::exists(home.Path() / "tmp" / ("rondelmark-" + std::to_string(rdtest::ProgramProcess::kNobody))));

    // The server has no configuration for the id any more: the next start removes it, and the
    // window is the standard one.
    server.SetRevision("acme", 404);
    ASSERT_TRUE(RunUntilShown(output)) << output;
    EXPECT_FALSE(fs::exists(Installed("Rondelmark.json"))) << output;
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->height, rdgui::QtMainWindowView::kHeightQuickSupport);
    // The standard header, in its own colours, is no longer the configuration's.
    EXPECT_FALSE(ShowsHeader(kTitle, logoFile, differing));
}

} // namespace
} // namespace customconfigurationendtoendtest

#endif
