// The screen sizes a client session's Info names, read on the main thread and answered on any.
#include "ui/qt/TestApplication.h"
#include "ui/qt/remote/QtClientDisplaySizes.h"
#include "ui/qt/remote/QtClientDisplaySizesRegistration.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

namespace qtclientdisplaysizestest {
namespace {

TEST(QtClientDisplaySizes, TheMainDisplayAndTheShownMainWindowsScreenAreReadOnTheMainThreadAndAnsweredOnAnyThread)
{
    rdtest::EnsureApplication();
    rdgui::RegisterQtClientDisplaySizes();
    // Registration is process-wide, so the test asks for the object just registered and gives it
    // the window directly, while the free functions are expected to answer through it.
    const auto sizes = rdgui::QtClientDisplaySizes::Registered();
    ASSERT_NE(sizes, nullptr);
    const QSize primary = QGuiApplication::primaryScreen()->geometry().size();
    ASSERT_GT(primary.width(), 0);
    EXPECT_EQ(rdgui::ReadMainDisplaySize(), CSize(primary.width(), primary.height()));

    QWidget window;
    window.resize(200, 100);
    sizes->SetMainWindow(&window);
    // A window not shown is on no screen.
    EXPECT_EQ(rdgui::ReadMainWindowScreenSize(), CSize(0, 0));
    window.show();
    QApplication::processEvents();
    const QSize screen = window.screen()->geometry().size();
    CSize fromThread;
    // The reading runs on a plain thread with no Qt event loop of its own. The join comes before
    // the comparison, so the captured local is written and no longer shared when it is checked.
    std::thread([&] { fromThread = rdgui::ReadMainWindowScreenSize(); }).join();
    EXPECT_EQ(fromThread, CSize(screen.width(), screen.height()));
    window.hide();
    QApplication::processEvents();
    EXPECT_EQ(rdgui::ReadMainWindowScreenSize(), CSize(0, 0));

    // The window is a local, so its pointer is cleared before it is destroyed. Resetting the
    // instance keeps the registration from reaching the next test.
    sizes->SetMainWindow(nullptr);
    rdgui::ClientDisplaySizesInstance.Reset();
}

} // namespace
} // namespace qtclientdisplaysizestest
