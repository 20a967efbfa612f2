// The window-controller base: a window made on first use is translated, centred, given its
// background and its footer bar; its state reads without making it; placements move a window
// only left or up onto the screen's free area; window work off the main thread is refused.
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/RDBackgroundView.h"
#include "ui/qt/kit/RDWindowController.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <thread>

namespace rdwindowcontrollertest {
namespace {

// Counts its makeWindow calls, so a test can tell whether a window was made and how often. The
// window owns the three widgets as their Qt parent; the pointers kept here are null before the
// window is made and must not be used once it is gone.
class SampleWindowController : public rdgui::RDWindowController {
public:
    explicit SampleWindowController(int background = kDefaultBackgroundID) : m_background(background) {}

    int backgroundID() const override { return m_background; }

    QLabel* key = nullptr;
    QLabel* plain = nullptr;
    QPushButton* ok = nullptr;
    int made = 0;

protected:
    std::unique_ptr<QWidget> makeWindow() override
    {
        ++made;
        auto window = std::make_unique<QWidget>();
        // The window title, one label and the button carry a string key, the other label carries
        // plain text, so translation has something to replace and something to leave alone.
        window->setWindowTitle(QStringLiteral("IDS_OK"));
        window->resize(400, 300);
        key = new QLabel(QStringLiteral("IDS_OK"), window.get());
        plain = new QLabel(QStringLiteral("Partner ID"), window.get());
        ok = new QPushButton(QStringLiteral("IDS_OK"), window.get());
        // The top edge is 300 - 10 - 24 = 266, which leaves 10 pixels below the button. It starts
        // at x 200, so an x of 10 later can only come from the footer layout.
        ok->setGeometry(200, 300 - 10 - 24, 60, 24);
        return window;
    }

private:
    const int m_background;
};

TEST(RDWindowControllerTest, AMadeWindowIsTranslatedCentredAndGetsItsBackgroundAndFooterBar)
{
    rdtest::EnsureApplication();
    SampleWindowController controller;
    // The state reads do not make the window.
    EXPECT_FALSE(controller.isVisible());
    EXPECT_FALSE(controller.isMiniaturized());
    EXPECT_FALSE(controller.isWindowKeyWindow());
    EXPECT_EQ(controller.windowNumber(), 0);
    EXPECT_EQ(controller.made, 0);

    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    // A second call hands back the same window, and the count of 1 below shows it was not built
    // again.
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(controller.made, 1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("OK"));
    EXPECT_EQ(controller.key->text(), QStringLiteral("OK"));
    EXPECT_EQ(controller.plain->text(), QStringLiteral("Partner ID"));
    const QRect screen = window->screen()->availableGeometry();
    // One pixel of slack, since QRect::center() rounds to whole pixels.
    EXPECT_LE(std::abs(window->geometry().center().x() - screen.center().x()), 1);
    auto* background = window->findChild<rdgui::RDBackgroundView*>();
    ASSERT_TRUE(background);
    // Qt paints siblings in child order, so the background has to come first or it would cover the
    // labels and the button.
    EXPECT_EQ(window->children().first(), background);
    EXPECT_EQ(controller.ok->x(), 10) << "laid out on the footer bar";
    EXPECT_EQ(controller.ok->text(), QStringLiteral("OK"));

    // Background 0 still gives a window, but without a background view.
    SampleWindowController bare(0);
    ASSERT_TRUE(bare.window());
    EXPECT_EQ(bare.window()->findChild<rdgui::RDBackgroundView*>(), nullptr);
}

TEST(RDWindowControllerTest, PlacementMovesAWindowOnlyLeftOrUp)
{
    // Worked through for the second case: 800 + 300 reaches 1100, 100 past the right edge, so x
    // becomes 700.
    const QRect visible(0, 0, 1000, 700);
    struct Case {
        QRect window;
        QRect placed;
    };
    const Case cases[] = {
        {QRect(100, 100, 300, 200), QRect(100, 100, 300, 200)},   // inside: stays
        {QRect(800, 100, 300, 200), QRect(700, 100, 300, 200)},   // past the right edge: left
        {QRect(100, 600, 300, 200), QRect(100, 500, 300, 200)},   // below the free area: up
        {QRect(900, 650, 300, 200), QRect(700, 500, 300, 200)},   // both
        {QRect(-50, -40, 300, 200), QRect(-50, -40, 300, 200)},   // left and top edges stay
    };
    for (const Case& c : cases)
        EXPECT_EQ(rdgui::KeepInVisibleScreen(c.window, visible), c.placed);
}

TEST(RDWindowControllerTest, WindowWorkOffTheMainThreadIsRefused)
{
    rdtest::EnsureApplication();
    // Set up before any check runs, so that the refusals logged by the other thread are captured.
    const rdtest::LogCapture log;
    EXPECT_TRUE(rdgui::RDWindowController::assertMainThread());
    SampleWindowController controller;
    // A dummy address that is never dereferenced. Starting from non-null, and onMain from true,
    // the results below can only come from the thread.
    QWidget* made = reinterpret_cast<QWidget*>(1);
    bool onMain = true;
    std::thread other([&] {
        onMain = rdgui::RDWindowController::assertMainThread();
        made = controller.window();
    });
    // The lambda writes to locals by reference, so they may be read only after the join.
    other.join();
    EXPECT_FALSE(onMain);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(controller.made, 0);
    // One line from assertMainThread itself and one from window(); the check on the main thread
    // adds none.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "window work refused off the main thread"), 2);
}

} // namespace
} // namespace rdwindowcontrollertest
