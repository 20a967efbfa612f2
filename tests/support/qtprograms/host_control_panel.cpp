// host_control_panel: a control panel without a control on the X display that DISPLAY names, driven
// a line at a time on stdin, for the tests that read the panel's window as the X server holds it.
//   show   minimize   restore   hide   state   quit
// Each command answers with one line once the panel has arranged itself and the X server has done
// what it asked:  window=<X ID, or - before the window exists> visible=<0|1> minimized=<0|1>
#include "gui/remote/BaseControlMediator.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/TestUserSettings.h"
#include "ui/qt/remote/QtControlPanel.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QApplication>

#include <QEventLoop>

#include <X11/Xlib.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Until the pending arrangement has run and the server has handled every request made so far.
void Settle()
{
    // A pass of a loop of the program's own: the panel arranges as the loop is about to wait.
    QCoreApplication::sendPostedEvents();
    {
        QEventLoop loop;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
    }
    QApplication::processEvents();
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->display())
        XSync(x11->display(), False);
    QApplication::processEvents();
}

std::string State(const rdgui::QtControlPanel& panel)
{
    const std::string window =
        panel.testAttribute(Qt::WA_WState_Created) ? std::to_string(panel.winId()) : std::string("-");
    return "window=" + window + " visible=" + (panel.isVisible() ? "1" : "0") +
           " minimized=" + (panel.IsMinimized() ? "1" : "0");
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    // The program's icon theme, so that the buttons look as the program draws them.
    rdgui::UseFallbackIconTheme();
    // The capture's exclusion list goes to settings of the test's, not the user's.
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
        rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    {
        rdgui::BaseControlMediator mediator(nullptr);
        rdgui::QtControlPanel panel(mediator);
        for (std::string line; std::getline(std::cin, line) && line != "quit";) {
            // What the server told the panel while the program waited for this line comes first, as
            // a running event loop would have taken it: a minimise on a stale height keeps it.
            Settle();
            if (line == "show")
                panel.ShowWindow();
            else if (line == "minimize")
                panel.SetMinimized(true);
            else if (line == "restore")
                panel.SetMinimized(false);
            else if (line == "hide")
                panel.CloseWindow();
            else if (line != "state") {
                std::cout << "unknown command " << line << std::endl;
                continue;
            }
            Settle();
            std::cout << State(panel) << std::endl;
        }
    }
    rdhelper::RDUserDefaults::resetRDUserDefaults();
    return 0;
}
