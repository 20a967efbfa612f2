// The host control in its Qt panel: the panel is named for the host control (a name shown only as
// a debug title) and its header shows the control's name, the bar holds only the functions menu until a session's widgets come, the
// menu offers the session list, and the service's refresh reaches the header.
#include "gui/host/ServerControlPanel.h"

#include "core/BCommand.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/remote/QtControlPanel.h"
#include "ui/qt/remote/QtControlPanelRegistration.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>

#include <memory>
#include <vector>

namespace qthostcontrolpaneltest {
namespace {

using rdgui::QtControlPanel;
using rdgui::ServerControlPanel;

// Whether the panel shows a line with its name to a person.
bool NameLineShown(const QtControlPanel& panel)
{
    for (const QLabel* label : panel.findChildren<QLabel*>())
        if (label->text() == panel.Name() && label->isVisibleTo(&panel))
            return true;
    return false;
}

TEST(QtHostControlPanelTest, TheHostControlsPanelIsNamedHasItsHeaderAndOffersTheSessionList)
{
    rdtest::EnsureApplication();
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    rdgui::RegisterQtControlPanel();
    auto control = rdinterprocessbase::MakeIpcCommandHandler<ServerControlPanel>();
    control->Init(ServerControlPanel::kControlName);
    loop->RunPending();
    QtControlPanel& panel = *dynamic_cast<rdgui::QtControlPanelHandle&>(*control->GetController()).Panel();

    EXPECT_EQ(panel.Name(), QStringLiteral("ServerControl"));
    EXPECT_EQ(panel.Header(), QStringLiteral("Rondelmark"));
    // The control's internal name is a debug title only; window lists name the panel for people.
    EXPECT_FALSE(NameLineShown(panel));
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Session control"));
    panel.SetDebugTitleShown(true);
    EXPECT_TRUE(NameLineShown(panel));
    panel.SetDebugTitleShown(false);
    EXPECT_FALSE(NameLineShown(panel));
    EXPECT_EQ(panel.BarButtonTypes(), std::vector<int>{QtControlPanel::kButtonFunctions});
    QStringList entries;
    for (QAction* action : panel.PrepareFunctionsMenu()->actions())
        if (!action->isSeparator())
            entries << action->text();
    EXPECT_TRUE(entries.contains(QStringLiteral("Session list"))) << entries.join(u',').toStdString();

    // The service's refresh rewrites the header from the control.
    for (QLabel* label : panel.findChildren<QLabel*>())
        if (label->text() == panel.Header())
            label->clear();
    ASSERT_TRUE(panel.Header().isEmpty());
    EXPECT_TRUE(control->HandleIpcCommand(std::make_shared<rdhelper::BCommand>(ServerControlPanel::kTypeUpdateHeader,
                                                                               rdhelper::BCommand::ClassIpcControl)));
    EXPECT_EQ(panel.Header(), QStringLiteral("Rondelmark"));

    control->Release();
    control.reset();
    loop->RunPending();
    rdgui::ControlPanelFactoryInstance.Reset();
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

} // namespace
} // namespace qthostcontrolpaneltest
