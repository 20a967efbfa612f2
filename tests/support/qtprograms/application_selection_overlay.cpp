// application_selection_overlay: the application-selection overlays on the X display that DISPLAY
// names, driven a line at a time on stdin, for the tests that read the overlay windows' X state.
//   screens   a selection with one overlay per screen      nowhere   one with an overlay for no screen
//   start     stop     show-again (each overlay once more)  release  state     quit
// Each command answers with one line, once the X server has done what it asked:
//   windows=<X IDs> list=<GrabExcludeWindowNrList> sizes=<WxH of the windows> visible=<0|1>
//   selecting=<0|1>
// but `picked`, which answers pid=<ApplicationSelectionPID> selecting=<0|1> once the input that
// came so far has been handled.
// (lists comma-separated; the windows' fields are empty without a selection).
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/TestUserSettings.h"
#include "ui/qt/remote/ApplicationSelectionController.h"
#include "ui/qt/remote/ApplicationSelectionView.h"
#include "ui/remote/DontGrabThisWindow.h"

#include <QApplication>
#include <QWidget>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<rdgui::ApplicationSelectionController*> Controllers(const rdgui::ApplicationSelection* selection)
{
    std::vector<rdgui::ApplicationSelectionController*> controllers;
    if (selection)
        for (const auto& controller : selection->GetControllers())
            controllers.push_back(static_cast<rdgui::ApplicationSelectionController*>(controller.get()));
    return controllers;
}

template <class Items, class Text>
std::string Joined(const Items& items, Text text)
{
    std::string joined;
    for (const auto& item : items)
        joined += (joined.empty() ? "" : ",") + text(item);
    return joined;
}

std::string Flag(bool on) { return on ? "1" : "0"; }

std::string State(const rdgui::ApplicationSelection* selection)
{
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    const auto list = defaults->arrayForKey(rdgui::DontGrabThisWindow::kListKey).value_or(
        rdplatform::UserDefaultsValue::Array());
    const auto controllers = Controllers(selection);
    return "windows=" + Joined(controllers, [](auto* c) {
               return c->Window()->testAttribute(Qt::WA_WState_Created) ? std::to_string(c->Window()->winId())
                                                                         : std::string("-");
           }) +
           " list=" + Joined(list, [](const auto& value) { return std::to_string(value.IntValue()); }) +
           " sizes=" + Joined(controllers, [](auto* c) {
               return std::to_string(c->Window()->width()) + "x" + std::to_string(c->Window()->height());
           }) +
           " visible=" + Joined(controllers, [](auto* c) { return Flag(c->Window()->isVisible()); }) +
           " selecting=" + Joined(controllers, [](auto* c) { return Flag(c->View()->IsSelecting()); });
}

// Until the server has handled every request made so far.
void Settle()
{
    QApplication::processEvents();
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->display())
        XSync(x11->display(), False);
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
        rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    std::unique_ptr<rdgui::ApplicationSelection> selection;
    for (std::string line; std::getline(std::cin, line) && line != "quit";) {
        if (line == "screens") {
            selection = rdgui::MakeApplicationSelection();
        } else if (line == "nowhere") {
            rdgui::ApplicationSelection::Controllers controllers;
            controllers.push_back(std::make_unique<rdgui::ApplicationSelectionController>(nullptr));
            selection = std::make_unique<rdgui::ApplicationSelection>(std::move(controllers));
        } else if (line == "start" && selection) {
            selection->Start();
        } else if (line == "show-again" && selection) {
            for (auto* controller : Controllers(selection.get()))
                controller->ShowWindow();
        } else if (line == "stop" && selection) {
            selection->Stop();
        } else if (line == "release") {
            selection.reset();
        } else if (line == "picked") {
            Settle();
            const auto controllers = Controllers(selection.get());
            std::cout << "pid=" << rdhelper::RDUserDefaults::rdUserDefaults()->integerForKey(L"ApplicationSelectionPID")
                      << " selecting=" << Joined(controllers, [](auto* c) { return Flag(c->View()->IsSelecting()); })
                      << std::endl;
            continue;
        } else if (line != "state") {
            std::cout << "unknown command " << line << std::endl;
            continue;
        }
        Settle();
        std::cout << State(selection.get()) << std::endl;
    }
    selection.reset();
    rdhelper::RDUserDefaults::resetRDUserDefaults();
    return 0;
}
