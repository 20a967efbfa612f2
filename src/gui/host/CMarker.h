// The pointer label of one participant on the shared screen of this computer. The host control
// keeps one per participant; the server GUI object hides them all while a presenter has control
// and shows them again afterwards.
#pragma once

#include <atomic>

namespace rdgui {

class CMarker {
public:
    virtual ~CMarker() = default;
    // true hides the marker's window, false makes it visible again.
    virtual void Hide(bool hidden) = 0;
    virtual bool IsHidden() const = 0;
};

// The marker as this platform has it: the label keeps its state until the widget framework gives
// it a window.
class CMarkerLabel : public CMarker {
public:
    void Hide(bool hidden) override { m_hidden.store(hidden); }
    bool IsHidden() const override { return m_hidden.load(); }

private:
    std::atomic<bool> m_hidden{false};
};

} // namespace rdgui
