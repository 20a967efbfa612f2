// The widget manager's look-up of a session's widget of a type, among 1,000 sessions with one widget
// of each of the 7 types, beside a std::map look-up of the same (type, session) keys giving the
// same shared pointers (target: ours at most 2 x the map's time, an "ours_over_yardstick" of 0.5
// or more). The difference is the registry's lock and the check that the widget still holds the
// session.
#include "support/PairedBatches.h"

#include "gui/host/CServerClientBaseGUI.h"
#include "gui/widgets/RDWidgetModel.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "gui/widgets/WidgetClassRegistry.h"
#include "session/CConnectParam.h"
#include "session/RCAccessControl.h"
#include "ui/kit/CMainThreadCall.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace widgetmanagerlookupbench {
namespace {

constexpr int kSessions = 1000;
constexpr uint32_t kTypes[] = {1, 2, 8, 64, 128, 256, 1024};
constexpr int kLookups = 1000;

class Session : public rdgui::CServerClientBaseGUI {
public:
    using CServerClientBaseGUI::CServerClientBaseGUI;
    int GetSessionSide() override { return 1; }
    rdclientbase::RCAccessControl GetAccessControl() override
    {
        return rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
    }
    std::shared_ptr<rdgui::CSessionRecorder> GetRecorderForRecording(const std::wstring&) override { return {}; }
    void OnPartnerCommandHandled(const std::shared_ptr<rdhelper::BCommand>&) override {}
};

class Widget : public rdgui::RDWidgetModel {
public:
    explicit Widget(uint32_t type) : m_type(type) {}
    uint32_t GetWidgetType() const override { return m_type; }

private:
    const uint32_t m_type;
};

struct Fixture {
    Fixture()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        for (const uint32_t type : kTypes)
            rdgui::WidgetClassRegistry::Instance().Register(
                type, [type](const auto&, const auto&, bool) { return std::make_shared<Widget>(type); });
        for (int i = 0; i < kSessions; ++i) {
            auto param = std::make_shared<rdshared::CConnectParam>();
            param->SessionID = uint32_t(i + 1);
            sessions.push_back(std::make_shared<Session>(param));
            for (const uint32_t type : kTypes) {
                auto widget = manager->QueryServerWidget(type, nullptr, sessions.back(), false, true, false, false, -1, false);
                map[{type, sessions.back().get()}] = widget;
            }
        }
        std::mt19937 random(7);
        for (int i = 0; i < kLookups; ++i)
            keys.emplace_back(kTypes[random() % 7], sessions[random() % kSessions]);
    }
    ~Fixture()
    {
        for (const uint32_t type : kTypes)
            rdgui::WidgetClassRegistry::Instance().Unregister(type);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdgui::SidePanelWidgetManager> manager = std::make_shared<rdgui::SidePanelWidgetManager>();
    std::vector<std::shared_ptr<Session>> sessions;
    std::map<std::pair<uint32_t, const void*>, std::shared_ptr<rdgui::IRDWidget>> map;
    std::vector<std::pair<uint32_t, std::shared_ptr<rdgui::CServerClientBaseGUI>>> keys;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

size_t g_Found = 0;

void LookUpWithTheManager()
{
    Fixture& f = Shared();
    for (const auto& [type, session] : f.keys)
        g_Found += f.manager->FindWidget(type, session) != nullptr;
}

void LookUpInTheMap()
{
    Fixture& f = Shared();
    for (const auto& [type, session] : f.keys) {
        const auto found = f.map.find({type, session.get()});
        std::shared_ptr<rdgui::IRDWidget> widget = found == f.map.end() ? nullptr : found->second;
        g_Found += widget != nullptr;
    }
}

double g_Ratio = 0;

void BM_ManagerBesideMap(benchmark::State& state)
{
    rdbench::RunPairedBatches(state, 20, 0, LookUpWithTheManager, LookUpInTheMap);
    g_Ratio = state.counters["ours_over_yardstick"];
}

void BM_Manager(benchmark::State& state)
{
    for (auto _ : state)
        LookUpWithTheManager();
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_Map(benchmark::State& state)
{
    for (auto _ : state)
        LookUpInTheMap();
    state.SetItemsProcessed(state.iterations() * kLookups);
}

} // namespace
} // namespace widgetmanagerlookupbench

BENCHMARK(widgetmanagerlookupbench::BM_Manager)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(widgetmanagerlookupbench::BM_Map)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(widgetmanagerlookupbench::BM_ManagerBesideMap)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (widgetmanagerlookupbench::Shared().manager->Count() != widgetmanagerlookupbench::kSessions * 7)
        std::printf("the registry does not hold every widget\n");
    if (widgetmanagerlookupbench::g_Ratio > 0)
        std::printf("1,000 look-ups among 7,000 widgets: ours at %.2f x the map (target 2 or less)\n",
                    1 / widgetmanagerlookupbench::g_Ratio);
    return 0;
}
