// The pointer label of one participant on the shared screen of this computer: the participant's
// name next to where it points, hidden again a while after the last move. The host control keeps
// one per participant; the server GUI object hides them all while a presenter has control and
// shows them again afterwards. Every operation may be called from any thread.
#pragma once

#include <memory>
#include <string>

namespace rdgui {

class CMarker {
public:
    virtual ~CMarker() = default;
    // A position in global display coordinates: origin at the main display's top left, y down.
    virtual void MoveTo(int x, int y) = 0;
    virtual void SetText(const std::wstring& text) = 0;
    // Hides the label that long after the last call; every call starts the countdown again.
    virtual void HideAfterTime(int milliseconds) = 0;
    virtual void SetHidden(bool hidden) = 0;
    virtual bool IsHidden() const = 0;
};

// A new marker with its label window; made on the main thread.
std::shared_ptr<CMarker> CreateMarker();

} // namespace rdgui
