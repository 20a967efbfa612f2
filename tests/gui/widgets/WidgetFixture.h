// What the widget framework's tests share: a widget class that is model and view half at once and
// records what is done to it, a frame that records what its mediator asks of it, sessions of either
// side and a control with a recorded panel, all on a main-thread loop that the test thread runs.
#pragma once

#include "gui/remote/CControlBase.h"
#include "gui/widgets/IWidgetViewController.h"
#include "gui/widgets/RDWidgetMediator.h"
#include "gui/widgets/RDWidgetModel.h"
#include "gui/widgets/RDWidgetViewBridge.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "gui/widgets/WidgetClassRegistry.h"
#include "session/CConnectParam.h"
#include "support/FakeControlPanel.h"
#include "support/IncomingGuiSession.h"
#include "ui/kit/CMainThreadCall.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace widgettest {

using Events = std::vector<std::string>;

class FakeFrame : public rdgui::IWidgetViewController {
public:
    FakeFrame(std::weak_ptr<rdgui::RDWidgetMediator> mediator, bool expanded)
        : mediator(std::move(mediator)), expanded(expanded)
    {
    }
    bool IsExpanded() const override { return expanded; }
    bool IsDocked() const override { return docked; }
    bool IsHidden() const override { return hidden; }
    void SetHidden(bool value) override { hidden = value; }
    void ToggleWidgetState() override
    {
        expanded = !expanded;
        ++toggles;
        if (const auto m = mediator.lock())
            m->WidgetExpansionStateChanged();
    }
    void FlashTitle(int seconds) override { flashes.push_back(seconds); }
    void UpdateWidgetSize() override { ++sizeUpdates; }
    void ResetMediator() override { mediator.reset(); }
    void* NativeView() const override { return const_cast<FakeFrame*>(this); }

    std::weak_ptr<rdgui::RDWidgetMediator> mediator;
    bool expanded;
    bool docked = true;
    bool hidden = false;
    int toggles = 0;
    int sizeUpdates = 0;
    std::vector<int> flashes;
};

class FakeFrameFactory : public rdgui::IWidgetViewControllerFactory {
public:
    std::unique_ptr<rdgui::IWidgetViewController> CreateController(const std::shared_ptr<rdgui::RDWidgetMediator>& mediator,
                                                                  bool, bool expanded) override
    {
        ++made;
        return std::make_unique<FakeFrame>(mediator, expanded);
    }
    int made = 0;
};

class TestWidget : public rdgui::RDWidgetModel, public rdgui::RDWidgetViewBridge {
public:
    TestWidget(uint32_t type, const std::shared_ptr<rdgui::IControl>& control, bool collapsed,
               std::shared_ptr<Events> events)
        : RDWidgetViewBridge(control, 0, collapsed), m_type(type), m_events(std::move(events))
    {
    }
    uint32_t GetWidgetType() const override { return m_type; }
    std::shared_ptr<rdgui::IRDWidgetView> GetView() const override { return LockViewSelf(); }

    void Init() override { Record("init"); }
    void OnAllSessionsRemoved(bool value) override { Record(value ? "cleanup(true)" : "cleanup(false)"); }
    void OnSessionAdded(const SessionWeak& session) override { Record("added " + Id(session)); }
    void OnSessionRemoved(const SessionWeak& session) override { Record("removed " + Id(session)); }
    void OnSessionNotification(const SessionWeak& session) override { Record("ready " + Id(session)); }
    void InitializeOnFirstShow() override
    {
        Record("first show");
        RDWidgetViewBridge::InitializeOnFirstShow();
    }
    void HideWidget(bool remember) override
    {
        Record("hide");
        RDWidgetViewBridge::HideWidget(remember);
    }
    void UnhideWidget(bool restore) override
    {
        Record("unhide");
        RDWidgetViewBridge::UnhideWidget(restore);
    }

    FakeFrame* Frame() const
    {
        const auto mediator = GetMediator();
        return mediator ? static_cast<FakeFrame*>(mediator->Controller()) : nullptr;
    }

private:
    static std::string Id(const SessionWeak& session)
    {
        const auto s = session.lock();
        return s ? std::to_string(s->GetSessionID()) : "gone";
    }
    void Record(const std::string& event)
    {
        if (m_events)
            m_events->push_back(event);
    }

    const uint32_t m_type;
    const std::shared_ptr<Events> m_events;
};

class TestSession : public rdtest::IncomingGuiSession {
public:
    TestSession(int side, uint32_t id) : IncomingGuiSession(MakeParam(id)), side(side) {}
    int GetSessionSide() override { return side; }
    int CheckWidgetSupport(uint32_t type) override { return type == unsupported ? 0 : 1; }

    int side;
    // The widget type whose support the partner denies; none by default.
    uint32_t unsupported = UINT32_MAX;

private:
    static std::shared_ptr<rdshared::CConnectParam> MakeParam(uint32_t id)
    {
        auto param = std::make_shared<rdshared::CConnectParam>();
        param->SessionID = id;
        return param;
    }
};

class TestControl : public rdgui::CControlBase {
public:
    std::wstring GetName() override { return L"Test control"; }
    void CloseSessions(bool) override {}
    std::shared_ptr<rdgui::IRDWidget> GetOrCreateWidget(uint32_t, uint8_t, uint8_t, uint8_t) override { return {}; }
    std::shared_ptr<rdgui::CServerClientBaseGUI> GetSession() override { return {}; }
    bool HasSessionId(uint32_t) override { return false; }
    std::vector<rdgui::ControlMenuItem> GetControlMenuItems() override { return {}; }
};

// The main-thread loop on the test thread, the frame factory, a control with a recorded panel and
// the test class registered for the given types.
class WidgetEnvironment {
public:
    explicit WidgetEnvironment(std::vector<uint32_t> types = {1, 2, 8, 64, 128, 256, 1024}) : m_types(std::move(types))
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::ControlPanelFactoryInstance.Set(panels);
        rdgui::WidgetViewControllerFactoryInstance.Set(frames);
        control->SetKeepAlive(control);
        control->Init("Panel");
        loop->RunPending();
        for (const uint32_t type : m_types)
            rdgui::WidgetClassRegistry::Instance().Register(
                type, [events = events, type](const auto& c, const auto&, bool collapsed) {
                    return std::make_shared<TestWidget>(type, c, collapsed, events);
                });
    }
    ~WidgetEnvironment()
    {
        for (const uint32_t type : m_types)
            rdgui::WidgetClassRegistry::Instance().Unregister(type);
        manager.reset();
        control->Release();
        control.reset();
        loop->RunPending();
        rdgui::WidgetViewControllerFactoryInstance.Reset();
        rdgui::ControlPanelFactoryInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
    WidgetEnvironment(const WidgetEnvironment&) = delete;
    WidgetEnvironment& operator=(const WidgetEnvironment&) = delete;

    std::shared_ptr<TestSession> Session(int side, uint32_t id)
    {
        auto session = std::make_shared<TestSession>(side, id);
        session->SetControl(control);
        return session;
    }
    static std::shared_ptr<TestWidget> AsTest(const std::shared_ptr<rdgui::IRDWidget>& widget)
    {
        return std::dynamic_pointer_cast<TestWidget>(widget);
    }
    rdtest::FakeControlPanel::Record& Panel() const { return *panels->Last(); }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::FakeControlPanelFactory> panels = std::make_shared<rdtest::FakeControlPanelFactory>();
    std::shared_ptr<FakeFrameFactory> frames = std::make_shared<FakeFrameFactory>();
    std::shared_ptr<TestControl> control = std::make_shared<TestControl>();
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_ptr<rdgui::SidePanelWidgetManager> manager = std::make_shared<rdgui::SidePanelWidgetManager>();

private:
    const std::vector<uint32_t> m_types;
};

} // namespace widgettest
