// widget_panel: a host panel with two sample side-panel widgets (a test class registered here, made
// by the program's widget manager) on the X display that DISPLAY names, driven a line at a time on
// stdin while the event loop runs:
//   state          answers as below
//   picture PATH   writes the panel as the program draws it (offscreen) at PATH (.ppm or .png)
//   quit
// Each command answers with one line:
//   panel=<X ID> count=<frames> menu=<the open menu's entries, "|"-separated, or ->
//   excluded=<the capture's exclusion list, ","-separated, or ->
//   and for each frame N (1, 2): fN.header=<x>,<y> (the header's title on the screen)
//   fN.menu=<x>,<y> (the menu button's centre on the screen) fN.frame=<x>,<y> (the frame's top left on
//   the screen) fN.expanded=<0|1> fN.height=<pixels> fN.dragging=<0|1>
//   fN.window=<the standalone window's X ID, or -> fN.at=<x>,<y> (its content's top left, or -)
#include "gui/remote/CControlBase.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "session/CConnectParam.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/IncomingGuiSession.h"
#include "support/SamplePanelWidget.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/remote/QtControlPanelRegistration.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/qt/widgets/QtWidgetFrameRegistration.h"
#include "ui/qt/widgets/QtWidgetStandaloneWindow.h"
#include "StdinCommands.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QToolButton>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs a Qt application on X11 that fills one control panel with two widgets and answers commands
// from stdin about their state. main sets up the process-wide pieces first (settings, main-thread
// loop, registrations), then the control, session and widgets, and hands over to the event loop.
// The command handler looks the frames up afresh for each command, so its answer follows a frame
// that has moved into a window of its own. MenuEntries and ExclusionList add fields taken from
// application-wide state rather than from the frames. After the loop ends, the teardown runs from
// widgets to control and then to the shared instances.
class PanelControl : public rdgui::CControlBase {
public:
    std::wstring GetName() override { return L"Widget panel"; }
    void CloseSessions(bool) override {}
    // Hands out nothing: main gets the widgets from the manager and keeps them in its own vector.
    std::shared_ptr<rdgui::IRDWidget> GetOrCreateWidget(uint32_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    std::shared_ptr<rdgui::CServerClientBaseGUI> GetSession() override { return {}; }
    bool HasSessionId(uint32_t) override { return false; }
    std::vector<rdgui::ControlMenuItem> GetControlMenuItems() override { return {}; }
};

std::string Point(const QPoint& point) { return std::to_string(point.x()) + "," + std::to_string(point.y()); }

// Asks the application for its active popup instead of asking a frame, so the entries are reported
// whichever widget opened the menu.
std::string MenuEntries()
{
    // No open popup and a popup that is not a QMenu both end as null here, and so as "-".
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return "-";
    std::string entries;
    for (QAction* action : menu->actions()) {
        if (!entries.empty())
            entries += "|";
        // A separator gets a visible mark of its own. A menu of "Close all", a separator and
        // "Help" comes out as Close_all|---|Help.
        entries += action->isSeparator() ? std::string("---") : action->text().toStdString();
    }
    // Spaces would split the answer's fields.
    for (char& c : entries)
        if (c == ' ')
            c = '_';
    return entries;
}

// Reads the shared user defaults at the time of the call. A key that is not set and a list without
// numbers both give "-".
std::string ExclusionList()
{
    const auto list = rdhelper::RDUserDefaults::rdUserDefaults()->arrayForKey(L"GrabExcludeWindowNrList");
    std::string text;
    for (const auto& value : list.value_or(rdplatform::UserDefaultsValue::Array())) {
        if (!value.IsNumber())
            continue;
        // The test is on the text, not on the position, so a skipped entry leaves no stray comma:
        // 17, a string, 42 gives 17,42.
        if (!text.empty())
            text += ",";
        text += std::to_string(value.IntValue());
    }
    return text.empty() ? "-" : text;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt chooses its platform plugin in this constructor, so the variable has to be set before it.
    QApplication application(argc, argv);
    rdgui::UseFallbackIconTheme();
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
        rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::QtMainThreadLoop>());
    rdgui::RegisterQtControlPanel();
    rdgui::RegisterQtWidgetFrames();
    // These type numbers have to match the ones queried from the manager below.
    rdtest::SamplePanelWidget::Register(1);
    rdtest::SamplePanelWidget::Register(64);
    // Declared outside the block so that the exit code survives it, while the block's objects are
    // destroyed before the shared instances are reset.
    int result = 0;
    {
        const auto control = std::make_shared<PanelControl>();
        control->SetKeepAlive(control);
        control->Init("WidgetPanel");
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = 1;
        const auto session = std::make_shared<rdtest::IncomingGuiSession>(params);
        session->SetControl(control);
        const auto manager = rdgui::SidePanelWidgetManager::GetInstance();
        // The order of the types sets the numbers in the answers: type 1 is f1, type 64 is f2.
        std::vector<std::shared_ptr<rdgui::IRDWidget>> widgets;
        for (const uint32_t type : {1u, 64u})
            widgets.push_back(manager->QueryServerWidget(type, control, session, false, false, false, false, -1, false));
        control->ShowControl();

        // Goes from the widget to its view bridge, to the native view, to the frame. A missing
        // bridge or a native view of another class gives null, which the callers check.
        const auto frameOf = [](const std::shared_ptr<rdgui::IRDWidget>& widget) -> rdgui::QtWidgetFrame* {
            const auto view = rdgui::ViewBridgeOf(widget);
            auto* native = view ? static_cast<QWidget*>(view->GetViewController()) : nullptr;
            return dynamic_cast<rdgui::QtWidgetFrame*>(native);
        };
        // Declared last in the block, so it is destroyed before the objects its handler captures
        // by reference. The handler calls widgets.front(), which needs the vector filled for as
        // long as commands can arrive.
        const rdtest::StdinCommands commands("widget_panel", [&](const std::string& command, std::istringstream& words) {
            // Delivers queued events, such as pending layout requests, so that the positions and
            // heights read below are current.
            QCoreApplication::sendPostedEvents();
            QWidget* panel = nullptr;
            // The panel is found as the top-level window around the first frame. While that frame
            // is in a standalone window there is no panel to report, and the answer says panel=-.
            if (auto* frame = frameOf(widgets.front()))
                panel = frame->window() && !frame->StandaloneWindow() ? frame->window() : nullptr;
            if (command == "picture") {
                std::string path;
                words >> path;
                // The file type follows from the path's suffix. Without a panel no file is
                // written, but the state line still goes out.
                if (panel)
                    panel->grab().toImage().convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(path));
            } else if (command != "state") {
                std::cout << "unknown command " << command << std::endl;
                return;
            }
            std::ostringstream state;
            state << "panel=" << (panel ? std::to_string(panel->winId()) : std::string("-"))
                  << " count=" << widgets.size() << " menu=" << MenuEntries() << " excluded=" << ExclusionList();
            for (size_t i = 0; i < widgets.size(); ++i) {
                auto* frame = frameOf(widgets[i]);
                const std::string n = "f" + std::to_string(i + 1);
                // A widget without a frame gets a single field, and the loop goes on so that the
                // other one is still reported.
                if (!frame) {
                    state << " " << n << ".header=-";
                    continue;
                }
                const QWidget* header = frame->Header();
                // A point 40 pixels in and halfway down: a header 30 high at 100,200 on the screen
                // gives 140,215.
                state << " " << n << ".header=" << Point(header->mapToGlobal(QPoint(40, header->height() / 2)));
                state << " " << n << ".menu=" << Point(frame->MenuButton()->mapToGlobal(frame->MenuButton()->rect().center()));
                state << " " << n << ".frame=" << Point(frame->mapToGlobal(QPoint(0, 0)));
                state << " " << n << ".expanded=" << (frame->IsExpanded() ? 1 : 0) << " " << n
                      << ".height=" << frame->height() << " " << n << ".dragging=" << (frame->IsDragging() ? 1 : 0);
                auto* window = frame->StandaloneWindow();
                // A standalone window that exists but is hidden counts as none, in both fields
                // below.
                const bool shown = window && window->isVisible();
                state << " " << n << ".window=" << (shown ? std::to_string(window->winId()) : std::string("-"));
                // geometry() leaves out the window manager's decoration, so this is the content's
                // corner.
                state << " " << n << ".at=" << (shown ? Point(window->geometry().topLeft()) : std::string("-"));
            }
            // The line is built in full before it is written, and std::endl flushes it, so a
            // reader on a pipe does not wait for more output.
            std::cout << state.str() << std::endl;
        });
        result = QApplication::exec();
        // main's own references go first, then the manager drops the session's widgets, and only
        // then is the control released.
        widgets.clear();
        manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, session);
        control->Release();
    }
    // The block has ended here, so the local session, control and command reader are destroyed
    // before the shared instances go.
    rdgui::SidePanelWidgetManager::ResetInstance();
    rdgui::UnregisterQtWidgetFrames();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    rdhelper::RDUserDefaults::resetRDUserDefaults();
    return result;
}
