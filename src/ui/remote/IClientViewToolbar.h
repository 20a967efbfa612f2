// The toolbar of a remote-control or remote-support view, with the view it stands above, as the
// client view controller holds it: one widget for the window to embed. The Qt interface registers
// the factory at start-up; without one a view has no toolbar. Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace rdgui {

class ClientViewMediator;

class IClientViewToolbar {
public:
    // What the toolbar asks of the view controller that owns it.
    struct Callbacks {
        std::function<void()> closeView;
        std::function<void(bool scaled)> setScaled;
    };

    virtual ~IClientViewToolbar() = default;

    // The toolbar above the content, as one toolkit widget (a QWidget*) owned by this object; the
    // content widget stays its owner's and is given back when this object goes.
    virtual void* NativeWidget() const = 0;

    using Factory = std::function<std::unique_ptr<IClientViewToolbar>(
        const std::shared_ptr<ClientViewMediator>& mediator, void* contentWidget, Callbacks callbacks)>;
    static void RegisterFactory(Factory factory);
    // Null when no factory is registered.
    static std::unique_ptr<IClientViewToolbar> Make(const std::shared_ptr<ClientViewMediator>& mediator,
                                                    void* contentWidget, Callbacks callbacks);
};

} // namespace rdgui
