// The view of a side-panel widget as the control panels see it: whether it is docked or hidden,
// where it lies in the panel, its widget, and the platform view controller the panel shows. The
// widget framework implements it; a view adds and removes itself on its panel (IControl).
#pragma once

#include <cstdint>
#include <memory>

namespace rdgui {

class IRDWidget;

// An integer rectangle as a view or a control reports it.
struct ControlRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const ControlRect&) const = default;
};

class IRDWidgetView {
public:
    virtual ~IRDWidgetView() = default;

    // A view without a panel controller of its own is not counted among a panel's widgets.
    virtual bool HasPanelController() const = 0;
    virtual bool IsDocked() const = 0;
    virtual bool IsHidden() const = 0;
    virtual ControlRect GetRect() const = 0;
    // rememberState keeps the former hidden state for a later Unhide that respects it.
    virtual void Hide(bool rememberState) = 0;
    virtual void Unhide(bool respectRememberedState) = 0;
    // Empty once the widget has gone.
    virtual std::shared_ptr<IRDWidget> GetWidget() const = 0;
    // The platform view controller that the panel shows (a QWidget in the program); null for a
    // view that has none, which the panel then never shows.
    virtual void* GetViewController() const = 0;
    virtual void FocusView() {}
    // The view looks again at whether it is docked, and a docked view's panel is shown.
    virtual void UpdateDockedState() {}
    // The view shows its widget's session again (after a change of direction).
    virtual void ShowSession() {}
};

} // namespace rdgui
