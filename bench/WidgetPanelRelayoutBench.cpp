// A side panel of 7 widget frames laid out again as one of them collapses and expands (the frame's
// notices, the host panel's arrangement of its column), beside the same QVBoxLayout of 7 plain
// QFrames whose content is hidden and shown (target: ours at most 1.5 x the layout's time, an
// "ours_over_yardstick" of 0.67 or more). Both run offscreen and take their posted events.
#include "support/PairedBatches.h"

#include "gui/remote/CControlBase.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "session/CConnectParam.h"
#include "support/IncomingGuiSession.h"
#include "support/SamplePanelWidget.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/remote/QtControlPanelRegistration.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/qt/widgets/QtWidgetFrameRegistration.h"

#include <QApplication>
#include <QFrame>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace widgetpanelrelayoutbench {
namespace {

constexpr uint32_t kTypes[] = {1, 2, 8, 64, 128, 256, 1024};

class PanelControl : public rdgui::CControlBase {
public:
    std::wstring GetName() override { return L"Panel"; }
    void CloseSessions(bool) override {}
    std::shared_ptr<rdgui::IRDWidget> GetOrCreateWidget(uint32_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    std::shared_ptr<rdgui::CServerClientBaseGUI> GetSession() override { return {}; }
    bool HasSessionId(uint32_t) override { return false; }
    std::vector<rdgui::ControlMenuItem> GetControlMenuItems() override { return {}; }
};

struct Panels {
    Panels()
    {
        rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::QtMainThreadLoop>());
        rdgui::RegisterQtControlPanel();
        rdgui::RegisterQtWidgetFrames();
        for (const uint32_t type : kTypes)
            rdtest::SamplePanelWidget::Register(type);
        control->SetKeepAlive(control);
        control->Init("Panel");
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = 1;
        session = std::make_shared<rdtest::IncomingGuiSession>(params);
        session->SetControl(control);
        for (const uint32_t type : kTypes)
            widgets.push_back(manager->QueryServerWidget(type, control, session, false, false, false, false, -1, false));
        frame = dynamic_cast<rdgui::QtWidgetFrame*>(
            static_cast<QWidget*>(rdgui::ViewBridgeOf(widgets[3])->GetViewController()));
        control->ShowControl();
        QApplication::processEvents();

        auto* layout = new QVBoxLayout(&plain);
        // The window follows its column's height, as the panel does.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (int i = 0; i < 7; ++i) {
            auto* box = new QFrame(&plain);
            auto* inner = new QVBoxLayout(box);
            inner->setContentsMargins(0, 0, 0, 0);
            auto* header = new QFrame(box);
            header->setFixedHeight(rdgui::QtWidgetFrame::kHeaderHeight);
            auto* content = new QFrame(box);
            content->setFixedSize(rdtest::SamplePanelWidget::kContentWidth, rdtest::SamplePanelWidget::kContentHeight);
            inner->addWidget(header);
            inner->addWidget(content);
            layout->addWidget(box);
            contents.push_back(content);
        }
        plain.show();
        QApplication::processEvents();
    }

    std::shared_ptr<rdgui::SidePanelWidgetManager> manager = std::make_shared<rdgui::SidePanelWidgetManager>();
    std::shared_ptr<PanelControl> control = std::make_shared<PanelControl>();
    std::shared_ptr<rdtest::IncomingGuiSession> session;
    std::vector<std::shared_ptr<rdgui::IRDWidget>> widgets;
    rdgui::QtWidgetFrame* frame = nullptr;
    QWidget plain;
    std::vector<QFrame*> contents;
};

Panels* g_Panels = nullptr;

void ToggleAFrame()
{
    g_Panels->frame->ToggleWidgetState();
    QApplication::processEvents();
    g_Panels->frame->ToggleWidgetState();
    QApplication::processEvents();
}

// The box's layout and then the window's each take a posted request of their own, a pass apart:
// laid out here, the window follows its column within the pass, as the panel's does.
void ShowOrHide(QFrame* content)
{
    content->setVisible(!content->isVisible());
    content->parentWidget()->layout()->activate();
    g_Panels->plain.layout()->activate();
    QApplication::processEvents();
}

void ToggleAPlainFrame()
{
    ShowOrHide(g_Panels->contents[3]);
    ShowOrHide(g_Panels->contents[3]);
}

double g_Ratio = 0;

void BM_PanelBesideLayout(benchmark::State& state)
{
    rdbench::RunPairedBatches(state, 10, 0, ToggleAFrame, ToggleAPlainFrame);
    g_Ratio = state.counters["ours_over_yardstick"];
}

void BM_Panel(benchmark::State& state)
{
    for (auto _ : state)
        ToggleAFrame();
}

void BM_Layout(benchmark::State& state)
{
    for (auto _ : state)
        ToggleAPlainFrame();
}

} // namespace
} // namespace widgetpanelrelayoutbench

BENCHMARK(widgetpanelrelayoutbench::BM_Panel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(widgetpanelrelayoutbench::BM_Layout)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(widgetpanelrelayoutbench::BM_PanelBesideLayout)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    {
        widgetpanelrelayoutbench::Panels panels;
        widgetpanelrelayoutbench::g_Panels = &panels;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        if (widgetpanelrelayoutbench::g_Ratio > 0)
            std::printf("a side panel of 7 frames, one collapsed and expanded: ours at %.2f x the plain layout "
                        "(target 1.5 or less)\n",
                        1 / widgetpanelrelayoutbench::g_Ratio);
        panels.widgets.clear();
        panels.manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, panels.session);
        panels.control->Release();
        QApplication::processEvents();
    }
    rdgui::UnregisterQtWidgetFrames();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    return 0;
}
