// The common frame of a widget as its mediator drives it: expanded or collapsed, docked in the side
// panel or torn out, hidden, flashing. Main thread only. The interface makes one per widget through
// the registered factory; tests give fakes, and without a factory a widget has no frame.
#pragma once

#include "core/SharedInstance.h"

#include <memory>

namespace rdgui {

class RDWidgetMediator;

class IWidgetViewController {
public:
    virtual ~IWidgetViewController() = default;
    virtual bool IsExpanded() const = 0;
    virtual bool IsDocked() const = 0;
    virtual bool IsHidden() const = 0;
    // The panel marks the frame hidden or shown; the panel itself hides and shows it.
    virtual void SetHidden(bool hidden) = 0;
    // Expands a collapsed frame and collapses an expanded one; the mediator hears of it.
    virtual void ToggleWidgetState() = 0;
    // Flashes the title for about that many seconds.
    virtual void FlashTitle(int seconds) = 0;
    virtual void UpdateWidgetSize() = 0;
    // The frame lets its mediator go: the widget has gone.
    virtual void ResetMediator() = 0;
    // The frame as the panel shows it (a QWidget in the program).
    virtual void* NativeView() const = 0;
};

class IWidgetViewControllerFactory {
public:
    virtual ~IWidgetViewControllerFactory() = default;
    virtual std::unique_ptr<IWidgetViewController> CreateController(const std::shared_ptr<RDWidgetMediator>& mediator,
                                                                    bool resizable, bool expanded) = 0;
};

extern rdhelper::SharedInstance<IWidgetViewControllerFactory> WidgetViewControllerFactoryInstance;

} // namespace rdgui
