/*
 * Checks two small shared pieces of the interface: a QObject-style property set that hands out
 * status colours, and a holder for the active screen. The colours are read by property name and
 * compared with the lookup by colour name. The holder is one object for the whole process, so what
 * a test sets in it outlasts that test.
 */
#include "ui/qt/kit/CommonDesignProperties.h"
#include "ui/qt/kit/RDColor.h"
#include "ui/qt/kit/ScreenConfiguration.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <memory>
#include <thread>

namespace statuscoloursandscreentest {
namespace {

using rdgui::CommonDesignProperties;
using rdgui::RDColor;
using rdgui::ScreenConfiguration;

TEST(CommonDesignPropertiesTest, TheThreeStatusColoursAreTheFrameworksNamedColours)
{
    rdtest::EnsureApplication();
    CommonDesignProperties properties;
    const QColor ok = properties.property("statusOKColor").value<QColor>();
    const QColor trying = properties.property("statusTryColor").value<QColor>();
    const QColor failed = properties.property("statusFailedColor").value<QColor>();
    EXPECT_EQ(ok, RDColor::colorWithName(QStringLiteral("RDColorStausOKColor")));
    EXPECT_EQ(trying, RDColor::colorWithName(QStringLiteral("RDColorStausTryColor")));
    EXPECT_EQ(failed, RDColor::colorWithName(QStringLiteral("RDColorStausFailedColor")));
    EXPECT_TRUE(ok.isValid() && trying.isValid() && failed.isValid());
    // All three pairs are compared, so no two states can share a colour.
    EXPECT_TRUE(ok != trying && trying != failed && ok != failed);
    EXPECT_FALSE(RDColor::colorWithName(QStringLiteral("RDColorUnknown")).isValid());
}

TEST(ScreenConfigurationTest, OneHolderPerProcessStartsWithoutAScreenAndKeepsTheOneSetAgain)
{
    rdtest::EnsureApplication();
    std::shared_ptr<ScreenConfiguration> fromThread;
    // The instance is fetched on another thread first and joined at once, so the main thread must
    // then find that same object.
    std::thread([&] { fromThread = ScreenConfiguration::GetInstance(); }).join();
    const std::shared_ptr<ScreenConfiguration> holder = ScreenConfiguration::GetInstance();
    EXPECT_EQ(holder, fromThread);
    EXPECT_EQ(holder->GetActiveScreen(), nullptr);

    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    holder->SetActiveScreen(screen);
    holder->SetActiveScreen(screen);
    EXPECT_EQ(ScreenConfiguration::GetInstance()->GetActiveScreen(), screen);
    // Clearing the screen also keeps the shared holder from carrying it into later tests.
    holder->SetActiveScreen(nullptr);
    EXPECT_EQ(holder->GetActiveScreen(), nullptr);
}

} // namespace
} // namespace statuscoloursandscreentest
