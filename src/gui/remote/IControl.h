// The control panel of one session, as the session objects and the panel reach it: the host
// control on the incoming side, one client control per controlling session. It keeps the widget
// views shown in the panel and which panel button opens which widget type; a session holds it
// weakly and sets the panel's buttons from its widget settings once its participants are known.
#pragma once

#include "gui/remote/IRDWidgetView.h"
#include "session/CEventHub.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class CServerClientBaseGUI;
class IRDWidget;
struct SCollabConfig;
struct SessionWidgetSettings;

class IControl : public rdshared::IEventHandler {
public:
    using WidgetViewPtr = std::shared_ptr<IRDWidgetView>;
    using WidgetViewList = std::vector<WidgetViewPtr>;

    // Panel buttons 1 to 5 open a widget; button 6 is always on the bar.
    static constexpr int kButtonVideo = 1;
    static constexpr int kButtonAudioConference = 2;
    static constexpr int kButtonChat = 3;
    static constexpr int kButtonFileBox = 4;
    static constexpr int kButtonWhiteboard = 5;
    static constexpr int kButtonAlwaysShown = 6;

    IControl();
    ~IControl() override;

    void HandleEvent(rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>&) override {}

    // Shows the panel's widget views in the order of the list, then the buttons of shown widgets.
    virtual void ApplyWidgetOrder() = 0;
    virtual std::wstring GetName() = 0;
    // The partner of the control's session as the panel names it; empty without a session or
    // while the session knows nothing of its partner.
    virtual std::wstring GetPartnerName();
    // Closes what the control's session shows.
    virtual void CloseSessions(bool endForEveryone) = 0;
    // The session's widget of that type, made when there is none; empty when none can be had.
    virtual std::shared_ptr<IRDWidget> GetOrCreateWidget(uint32_t type, uint8_t a, uint8_t b, uint8_t c) = 0;
    // The panel operations; the platform control implements them, the interface alone has no panel.
    virtual bool HasController() { return false; }
    virtual bool IsVisible() { return false; }
    virtual bool IsOpen() { return IsVisible(); }
    virtual bool IsMinimized() { return false; }
    virtual bool IsHidden() { return !IsVisible(); }
    virtual void ShowControl() {}
    virtual void UpdateControlHeader() {}
    virtual void RebuildButtons() {}
    virtual void CloseControl() {}
    // The button of every widget type so mapped goes to SetButtonState.
    virtual void SetButtonStateForWidgetType(uint32_t widgetType, bool on);
    // The availability flag of each widget type's group, in the settings' order.
    virtual void ApplyWidgetSettings(const SessionWidgetSettings& settings);
    // The listed views that still exist and have a panel controller, in panel order.
    virtual WidgetViewList GetWidgets();
    virtual void SetWidgetOrder(const WidgetViewList&) {}
    // A view is listed once: a second add changes nothing.
    virtual void AddWidget(std::weak_ptr<IRDWidgetView> view, bool inFront);
    virtual void RemoveWidget(const WidgetViewPtr& view);
    // Position -1 moves the view to the end; otherwise in front of the first docked view whose
    // top lies below the position.
    virtual void MoveWidget(const WidgetViewPtr& view, int position);
    virtual std::shared_ptr<CServerClientBaseGUI> GetSession() = 0;
    virtual void SetButtonState(int, bool) {}
    virtual bool HasSessionId(uint32_t sessionId) = 0;
    virtual void EmptyHook() {}
    virtual ControlRect GetRect() { return {}; }
    // Closes the panel and lets the control go once its last owner does.
    virtual void Release() {}
    // The user asks to close every connection of the panel: at once (leaving, or ending the
    // session for everyone), after the close question, or after the session's collaboration
    // question.
    virtual void CloseAllConnections();

    // Sets the button of every shown widget's type.
    void UpdateButtonStates();
    // Drops the views that have gone; a view calls it while it goes away.
    void RemoveExpiredWidgets();
    // Finds or makes the widget, activates it and shows the panel.
    void ShowWidget(uint32_t widgetType);
    bool HasWidgetOfType(uint32_t widgetType);

    bool GetShowOnActivation() const;
    void SetShowOnActivation(bool show);
    // The button of a widget type; 0 for a type without one.
    int ButtonOfWidgetType(uint32_t widgetType) const;

    // The manual close's steps. Answers (CServerClientBaseGUI::eSCMD_RT): 0 stay, 1 leave, 2 end
    // for everyone.
    // The close question; a second one while it is open is ignored, and a suppressed one answers
    // at once with the stored button.
    void AskCloseConfirmation(const SCollabConfig& config, const std::shared_ptr<CServerClientBaseGUI>& session);
    // Button 0 closes, 2 closes only the panel, 1 cancels (and lets the question be shown again).
    void OnCloseConfirmationAnswer(int32_t button, const SCollabConfig& config,
                                   const std::shared_ptr<CServerClientBaseGUI>& session);
    // Lets the session ask its collaboration question when the configuration says so; otherwise
    // an incoming session ends for everyone and a controlling one is left.
    void CloseWithCollaborationCheck(const SCollabConfig& config, const std::shared_ptr<CServerClientBaseGUI>& session);
    void OnCloseResult(int32_t answer);
    // Forgets the open close question without an answer and closes its box; its session has
    // finished.
    void DiscardCloseQuestion();
    bool HasCloseQuestion() const;

protected:
    // Replaces the list by weak pointers to the views, in their order.
    void StoreWidgetViews(const WidgetViewList& views);
    std::vector<std::weak_ptr<IRDWidgetView>> CopyWidgetViews() const;

    std::vector<std::weak_ptr<IRDWidgetView>> m_widgetViews;
    mutable std::recursive_mutex m_widgetMutex;

private:
    // The control as its callbacks hold it: empty when it is not owned by a shared pointer.
    std::weak_ptr<IControl> WeakControl();
    // Forgets the box as the open close question; false when it is not (it was discarded).
    bool TakeCloseQuestion(const std::shared_ptr<rdshared::IMessageBox>& box);

    std::atomic<bool> m_showOnActivation{false};
    mutable std::mutex m_closeQuestionLock;
    std::shared_ptr<rdshared::IMessageBox> m_closeQuestion;
    const std::map<uint32_t, int> m_buttonOfWidgetType;
};

} // namespace rdgui
