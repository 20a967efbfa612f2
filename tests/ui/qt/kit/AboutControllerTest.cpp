// The about window: the version text splits at its first line feed into the version and the date
// line, the ID shows as the plain decimal number with the server-ID line hidden, and every opening
// is a window of its own that goes when it closes.
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/AboutController.h"

#include "session/ClientSettingsKeys.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CAboutInfo.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace aboutcontrollertest {
namespace {

// An expected ID of "-5" from the number -5 means that the sign is kept and nothing is inserted
// between digits, and the server ID stays empty for whatever text is passed.
TEST(CAboutInfoTest, TheVersionTextSplitsAtItsFirstLineFeed)
{
    struct Case {
        std::wstring text;
        std::wstring version;
        std::wstring date;
    };
    // Only the first line feed separates: "Version 15.2\nJan 3\n2027" gives the date "Jan
    // 3\n2027", with the second line feed still in it. A text without a line feed is all version,
    // and a lone line feed gives two empty parts.
    for (const Case& c : {Case{L"Version 15.2", L"Version 15.2", L""},
                          Case{L"Version 15.2\nJan 3 2027", L"Version 15.2", L"Jan 3 2027"},
                          Case{L"Version 15.2\nJan 3\n2027", L"Version 15.2", L"Jan 3\n2027"},
                          Case{L"\n", L"", L""}}) {
        const rdgui::CAboutInfo info(c.text, -5);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.date, c.date);
        EXPECT_EQ(info.ID, L"-5");
        EXPECT_TRUE(info.serverID.empty());
        EXPECT_FALSE(info.separateServerID);
    }
}

// Puts known settings into the shared user settings before a test opens the window, because the
// window takes its texts from there when it loads.
class AboutControllerTest : public testing::Test {
protected:
    AboutControllerTest()
    {
        // Widgets need a running QApplication, so it is made sure of before any test body opens a
        // window.
        rdtest::EnsureApplication();
        settings->SetValue(rdhelper::Settings::kVersion, std::wstring(L"15.2.7"), true, rdhelper::ChangedByLogic);
        settings->SetValue(rdclientbase::ClientSettingsKeys::kBuild_Time, std::wstring(L"Jan  3 2027 01:02:03"), true,
                           rdhelper::ChangedByLogic);
        // Ten digits, so that a display that groups digits would differ from the plain number; the
        // value still fits in an int32_t, whose maximum is 2147483647.
        settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(1234567890), true,
                           rdhelper::ChangedByLogic);
        rdshared::UserSettingsInstance.Set(settings);
    }
    // The instance is shared by the whole process, so it is emptied here and the next test does
    // not start with these settings.
    ~AboutControllerTest() override { rdshared::UserSettingsInstance.Reset(); }

    static QString Text(QWidget* window, const char* name)
    {
        const auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Qt reports a label as visible only while its window is shown too, so this is meaningful only
    // after the opening. A missing label counts as not shown.
    static bool Shown(QWidget* window, const char* name)
    {
        const auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisible();
    }

    // Built by its initializer before the constructor body runs, which already fills it.
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(AboutControllerTest, TheWindowShowsVersionDateAndTheUngroupedIdWithoutAServerIdLine)
{
    // Held weakly, so that the test does not prolong the controller's life and expired() can tell
    // when it is gone.
    std::weak_ptr<rdgui::AboutController> about = rdgui::AboutController::showAbout();
    ASSERT_FALSE(about.expired()) << "the controller keeps itself";
    // The locked pointer ends with this statement; the raw window pointer stays usable because the
    // open controller keeps itself alive.
    QWidget* window = about.lock()->window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(Text(window, "version"), QStringLiteral("Version 15.2.7"));
    EXPECT_EQ(Text(window, "date"), QStringLiteral("Built on Jan  3 2027 01:02:03"));
    EXPECT_EQ(Text(window, "rondelmarkID"), QStringLiteral("1234567890"));
    EXPECT_EQ(Text(window, "rondelmarkIDLabel"), QStringLiteral("Your ID:")) << "translated";
    EXPECT_TRUE(Shown(window, "rondelmarkID"));
    EXPECT_TRUE(Shown(window, "rondelmarkIDLabel"));
    EXPECT_FALSE(Shown(window, "serverID"));
    EXPECT_FALSE(Shown(window, "serverIDLabel"));
    EXPECT_FALSE(about.lock()->hideUserID());
    EXPECT_TRUE(about.lock()->hideServerID());
    // The ID can be selected and copied.
    EXPECT_TRUE(window->findChild<QLabel*>(QStringLiteral("rondelmarkID"))->textInteractionFlags() &
                Qt::TextSelectableByMouse);

    // Drawn: the ID's label holds dark text on the window's background.
    QLabel* id = window->findChild<QLabel*>(QStringLiteral("rondelmarkID"));
    // Rendering the label into an image shows that the text is really painted, which text() alone
    // cannot tell. Pixels with a grey value under 128 count as dark.
    const QImage picture = id->grab().toImage();
    int dark = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            dark += qGray(picture.pixel(x, y)) < 128;
    EXPECT_GT(dark, 10);

    // Texts are read once, when the window loads.
    settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(5), true,
                       rdhelper::ChangedByLogic);
    // The setting is now 5, yet the open window still shows the number it loaded.
    EXPECT_EQ(Text(window, "rondelmarkID"), QStringLiteral("1234567890"));
    window->close();
    QApplication::processEvents();
    EXPECT_TRUE(about.expired());
}

TEST_F(AboutControllerTest, EachOpeningIsAWindowOfItsOwnReleasedWhenItCloses)
{
    std::weak_ptr<rdgui::AboutController> first = rdgui::AboutController::showAbout();
    std::weak_ptr<rdgui::AboutController> second = rdgui::AboutController::showAbout();
    ASSERT_FALSE(first.expired());
    ASSERT_FALSE(second.expired());
    QWidget* firstWindow = first.lock()->window();
    // Both controllers are alive here, so different addresses really mean two windows.
    EXPECT_NE(firstWindow, second.lock()->window());
    firstWindow->close();
    QApplication::processEvents();
    EXPECT_TRUE(first.expired());
    ASSERT_FALSE(second.expired());
    EXPECT_TRUE(second.lock()->window()->isVisible());
    second.lock()->window()->close();
    QApplication::processEvents();
    EXPECT_TRUE(second.expired());
}

} // namespace
} // namespace aboutcontrollertest
