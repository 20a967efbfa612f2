// The account window's picture as a person changes it on an X display: a click on "Change
// picture…" (an icon and a sentence as its tip) opens the file panel, the path of a 3000 × 2000
// picture typed there and confirmed with Return uploads a 2048 × 2048 JPEG of at most 1 MiB, and
// the window then shows the new picture, bordered, as the screenshot of its picture shows.
#include "ui/qt/account/AccountPictureImages.h"
#include "ui/qt/account/AccountPictureUploadData.h"

#include "support/DisplayTool.h"
#include "support/Eventually.h"
#include "support/LineProgram.h"
#include "support/PpmPicture.h"
#include "support/ScratchFolder.h"
#include "support/XvfbScreen.h"
#include "support/XvfbServer.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#if defined(RD_ACCOUNT_PICTURE_WINDOW_PATH) && defined(RD_WINDOW_PICTURE_PATH)

namespace accountpicturewindowonxvfbtest {
namespace {

namespace fs = std::filesystem;
using Fields = rdtest::LineProgram::Fields;

constexpr const char* kWindowTitle = "Account Properties";
constexpr auto kLimit = std::chrono::seconds(30);

// An empty text gives an empty list, and a part that is no number becomes 0, so "812,40" gives
// {812, 40} and "-" gives {0}. The caller has to check the count before it indexes.
std::vector<int> Numbers(const std::string& text)
{
    std::vector<int> numbers;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        numbers.push_back(std::atoi(part.c_str()));
    return numbers;
}

// Three upright bands: the square's middle is all blue, with red and green at its two sides.
QImage Bands()
{
    QImage image(3000, 2000, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 1000, 2000, QColor(220, 30, 30));
    painter.fillRect(1000, 0, 1000, 2000, QColor(30, 60, 220));
    painter.fillRect(2000, 0, 1000, 2000, QColor(30, 200, 60));
    // Painting must end before the image is handed out, as the painter would otherwise still be
    // active on it at the return.
    painter.end();
    return image;
}

// Drives the account window in a program of its own: xdotool plays the mouse and keyboard, the
// program answers "state" with named fields, and a second connection to the display tells whether
// a window can be seen.
class AccountPictureWindowOnXvfbTest : public testing::Test {
protected:
    // Without an X server the test is skipped rather than failed. A skip or a failed assertion
    // here also keeps the test's body from running, so the body may use the screen and the program
    // without null checks.
    void SetUp() override
    {
        rdtest::EnsureApplication();
        if (!m_xvfb.Available())
            GTEST_SKIP() << "no X server for the test: " << m_xvfb.Problem();
        m_screen = std::make_unique<rdtest::XvfbScreen>(m_xvfb.Name());
        ASSERT_TRUE(m_screen->Connected());
        m_program = std::make_unique<rdtest::LineProgram>(
            RD_ACCOUNT_PICTURE_WINDOW_PATH, m_xvfb.Name(),
            std::vector<std::string>{"HOME=" + m_scratch.Path().string(),
                                     "XDG_CONFIG_HOME=" + (m_scratch.Path() / "config").string()},
            "quit");
        ASSERT_TRUE(m_program->Started());
    }
    // Gives back the last state read even when the limit ran out before the condition held, so the
    // caller must check the fields it relies on.
    Fields StateOnceIt(const std::function<bool(const Fields&)>& condition)
    {
        Fields state;
        rdtest::Eventually([&] { return condition(state = m_program->Send("state")); }, kLimit);
        return state;
    }
    // A failed assertion leaves only this helper, and the test goes on to its next step. The words
    // must not be empty, since the message names the first one.
    void Xdotool(const std::vector<std::string>& words)
    {
        std::vector<std::string> command = {"xdotool"};
        command.insert(command.end(), words.begin(), words.end());
        ASSERT_EQ(rdtest::RunOnDisplay(command, m_xvfb.Name()), 0) << words.front();
    }

    // Members are destroyed in reverse order: the program goes first, then the connection, the
    // folder and last the server that the others need.
    rdtest::XvfbServer m_xvfb{"1024x768x24"};
    rdtest::ScratchFolder m_scratch;
    std::unique_ptr<rdtest::XvfbScreen> m_screen;
    std::unique_ptr<rdtest::LineProgram> m_program;
};

TEST_F(AccountPictureWindowOnXvfbTest, APictureChosenInThePanelIsUploadedAndShown)
{
    const Fields shown = StateOnceIt([&](const Fields& s) {
        return s.count("window") && m_screen->WindowViewable(std::stoull(s.at("window")));
    });
    ASSERT_TRUE(shown.count("button"));
    EXPECT_EQ(shown.at("icon"), "1");
    EXPECT_EQ(shown.at("tip"), "1");
    EXPECT_EQ(shown.at("status"), "-");

    const fs::path file = m_scratch.Path() / "three bands.png";
    ASSERT_TRUE(Bands().save(QString::fromStdString(file.string())));

    const std::vector<int> button = Numbers(shown.at("button"));
    ASSERT_EQ(button.size(), 2u);
    // The click is chained behind --sync, which waits until the pointer has really moved, so it
    // lands on the button.
    Xdotool({"mousemove", "--sync", std::to_string(button[0]), std::to_string(button[1]), "click", "1"});
    const Fields opened = StateOnceIt([&](const Fields& s) {
        // "-" stands for no panel and has to be ruled out before std::stoull, which throws on it.
        return s.count("panel") && s.at("panel") != "-" && m_screen->WindowViewable(std::stoull(s.at("panel")));
    });
    ASSERT_NE(opened.at("panel"), "-") << "the file panel did not open";
    Xdotool({"windowfocus", "--sync", opened.at("panel")});
    // Typed keys go to the focused window, hence the focus first. Ctrl+A lets the path replace
    // what the name field holds. "type" takes the remaining words as text, so Return needs a call
    // of its own.
    Xdotool({"sleep", "0.3", "key", "ctrl+a", "type", "--delay", "10", file.string()});
    Xdotool({"key", "Return"});

    const Fields done = StateOnceIt([](const Fields& s) { return s.count("status") && s.at("status") != "-" &&
                                                                 s.at("status") != "Your_picture_is_being_uploaded."; });
    ASSERT_EQ(done.at("status"), "Your_new_picture_is_uploaded.");
    EXPECT_EQ(done.at("panel"), "-");
    EXPECT_EQ(done.at("uploads"), "1");
    const std::vector<int> jpeg = Numbers(done.at("jpeg"));
    ASSERT_EQ(jpeg.size(), 3u);
    EXPECT_LE(jpeg[0], int(rdgui::accountpictureupload::kLargestData));
    EXPECT_EQ(jpeg[1], 2048);
    EXPECT_EQ(jpeg[2], 2048);

    // What the window must show: the picture as it was sent, at the window's size, bordered.
    const rdgui::AccountPictureUploadData sent = rdgui::AccountPictureDataToUpload(Bands());
    ASSERT_EQ(sent.error, rdgui::PictureErrorCode::NoError);
    const std::vector<int> place = Numbers(done.at("picture"));
    ASSERT_EQ(place.size(), 4u);
    // Scaled first and bordered afterwards, so the border is drawn at the shown size and not
    // shrunk with the picture.
    const QImage expected = rdgui::ImageByAddingAccountPictureBorder(
                                QImage::fromData(sent.jpeg.data(), int(sent.jpeg.size()), "JPEG")
                                    .scaled(place[2], place[3], Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                                place[2])
                                .convertToFormat(QImage::Format_RGB32);

    const fs::path shot = m_scratch.Path() / "window.ppm";
    // Starts at the largest value, so a run in which no screenshot could be compared doesn't
    // report 0 differing pixels.
    std::size_t differing = ~std::size_t(0);
    const bool alike = rdtest::Eventually([&] {
        if (rdtest::RunOnDisplay(
                {RD_WINDOW_PICTURE_PATH, "--display", m_xvfb.Name(), "--name", kWindowTitle, "--out", shot.string()},
                m_xvfb.Name()) != 0)
            return false;
        const auto picture = rdtest::ReadPpm(shot);
        // Keeps the reads below inside the screenshot; one that is too small counts as not ready
        // and is taken again.
        if (!picture || picture->width < place[0] + place[2] || picture->height < place[1] + place[3])
            return false;
        differing = 0;
        for (int y = 0; y < place[3]; ++y)
            for (int x = 0; x < place[2]; ++x) {
                const QRgb want = expected.pixel(x, y);
                const uint32_t got = picture->Rgb(place[0] + x, place[1] + y);
                // A channel may be off by 12: for a wanted red of 220, 208 passes and 207 does
                // not. A pixel counts once, however many of its channels differ.
                if (std::abs(int(qRed(want)) - int(got >> 16 & 0xff)) > 12 ||
                    std::abs(int(qGreen(want)) - int(got >> 8 & 0xff)) > 12 ||
                    std::abs(int(qBlue(want)) - int(got & 0xff)) > 12)
                    ++differing;
            }
        return differing <= 8;
    }, kLimit);
    EXPECT_TRUE(alike) << differing << " of " << place[2] * place[3] << " pixels of the picture differ; see " << shot;
}

} // namespace
} // namespace accountpicturewindowonxvfbtest

#endif
