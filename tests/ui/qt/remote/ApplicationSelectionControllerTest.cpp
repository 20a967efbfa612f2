// The overlay controller offscreen: one per screen, its content covering the window from the
// origin, and a replaced capture exclusion taking the old number out. The X state is tried on an
// Xvfb (tests/ui/remote/ApplicationSelectionOverlayTest).
#include "ui/qt/remote/ApplicationSelectionController.h"

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/TestUserSettings.h"
#include "ui/qt/remote/ApplicationSelectionView.h"
#include "ui/qt/TestApplication.h"
#include "ui/remote/DontGrabThisWindow.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <memory>
#include <vector>

namespace rdgui {
namespace {

class ApplicationSelectionControllerTest : public testing::Test {
protected:
    ApplicationSelectionControllerTest()
    {
        rdtest::QtTestApplication::Ensure();
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~ApplicationSelectionControllerTest() override { rdhelper::RDUserDefaults::resetRDUserDefaults(); }

    std::vector<int64_t> Excluded() const
    {
        std::vector<int64_t> numbers;
        for (const auto& value :
             defaults->arrayForKey(DontGrabThisWindow::kListKey).value_or(rdplatform::UserDefaultsValue::Array()))
            numbers.push_back(value.IntValue());
        return numbers;
    }

    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
};

TEST_F(ApplicationSelectionControllerTest, EachScreensViewCoversItAndAReplacedExclusionLetsItsNumberGo)
{
    EXPECT_EQ(MakeApplicationSelection()->GetControllers().size(), std::size_t(QGuiApplication::screens().size()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    ApplicationSelectionController controller(screen);
    EXPECT_EQ(controller.Window()->geometry(), screen->geometry());
    EXPECT_EQ(controller.View()->geometry(), QRect(QPoint(0, 0), screen->geometry().size()));
    EXPECT_TRUE(controller.View()->hasMouseTracking());

    controller.ShowWindow();
    const auto window = int64_t(int32_t(controller.Window()->winId()));
    EXPECT_EQ(Excluded(), (std::vector<int64_t>{window}));
    controller.SetDontGrabThisWindow(std::make_unique<DontGrabThisWindow>(int32_t(window + 1)));
    EXPECT_EQ(Excluded(), (std::vector<int64_t>{window + 1}));
    controller.Close();
}

} // namespace
} // namespace rdgui
