// A side-panel widget of a session (chat, audio conference, video, whiteboard, ...), as the
// session objects reach it: they show its view and activate it. The widget framework implements it.
#pragma once

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class CServerClientBaseGUI;
class IRDWidgetView;

class IRDWidget {
public:
    // Activation flags: expand and flash.
    static constexpr uint32_t kActivateExpandAndFlash = 26;

    virtual ~IRDWidget() = default;

    virtual uint32_t GetType() const = 0;
    // Makes the widget's view visible before it is activated.
    virtual void ShowView() = 0;
    virtual void Activate(uint32_t flags) = 0;
    // The audio-conference widget tells the session partners its audio state; others do nothing.
    virtual void AnnounceAudioState() {}
    // The widget's view in a control panel; empty for a widget without one.
    virtual std::shared_ptr<IRDWidgetView> GetView() const { return nullptr; }
    // The video widget brings its window to the front; others do nothing.
    virtual void BringWindowToFront() {}
    // After a change of direction: whether the widget still hangs on a session, whether it can be
    // moved to another, and the session it was first made for. A widget that knows nothing of
    // sessions stays where it is.
    virtual bool IsAttached() const { return true; }
    virtual bool CanReattach() const { return false; }
    virtual std::shared_ptr<CServerClientBaseGUI> GetFirstSession() const { return nullptr; }
    // A partner's command for the widget (the whiteboard's drawing); others ignore it.
    virtual void ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>&) {}
    // The host panel's notice to each of its widgets: true as a partner's blocked remote control
    // is switched again. No widget needs it yet.
    virtual void OnServerControlNotification(bool) {}
};

} // namespace rdgui
