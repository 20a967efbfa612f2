// The one application object of the Qt test program, offscreen unless a platform is set. It is
// made on first use, or before the first test, and ended after the last test: shown windows
// register input devices with it, which must go before the program's static objects do.
#pragma once

#include "ui/qt/kit/ThemeIcons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>

#include <memory>

namespace rdtest {

class QtTestApplication : public ::testing::Environment {
public:
    void SetUp() override { Ensure(); }
    void TearDown() override { Instance().reset(); }

    static void Ensure()
    {
        if (QCoreApplication::instance())
            return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_ui_qt";
        static char* argv[] = {name, nullptr};
        Instance() = std::make_unique<QApplication>(argc, argv);
        // As the program does: offscreen no desktop names an icon theme.
        rdgui::UseFallbackIconTheme();
    }

private:
    static std::unique_ptr<QApplication>& Instance()
    {
        static std::unique_ptr<QApplication> application;
        return application;
    }
};

inline ::testing::Environment* const kQtTestApplication = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

inline void EnsureApplication() { QtTestApplication::Ensure(); }

// One pass of the application's own loop, as the program runs it: what was posted before it is
// delivered, and then the loop is once about to wait, which is when windows do deferred work.
inline void OnePassOfTheLoop()
{
    QCoreApplication::sendPostedEvents();
    QEventLoop loop;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
}

} // namespace rdtest
