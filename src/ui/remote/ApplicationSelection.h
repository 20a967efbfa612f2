// The application selection: while the user picks the one application whose windows the
// partners see, an overlay covers every screen. It holds one overlay controller per screen that
// existed when it was made (a screen attached later gets none), shows them all on start and
// closes them all on stop. The controllers are the toolkit's (ui/qt); main thread.
#pragma once

#include <memory>
#include <vector>

namespace rdgui {

class IApplicationSelectionController {
public:
    virtual ~IApplicationSelectionController() = default;
    // Shows the overlay, puts it into selecting mode and keeps it out of the screen capture.
    virtual void ShowWindow() = 0;
    virtual void Close() = 0;
};

class ApplicationSelection {
public:
    using Controllers = std::vector<std::unique_ptr<IApplicationSelectionController>>;

    explicit ApplicationSelection(Controllers controllers);
    // Stops the selection, then releases the controllers.
    ~ApplicationSelection();
    ApplicationSelection(const ApplicationSelection&) = delete;
    ApplicationSelection& operator=(const ApplicationSelection&) = delete;

    // May be called again to show the overlays anew.
    void Start();
    // Clears the chosen application ("ApplicationSelectionPID" 0) and closes every overlay.
    void Stop();

    const Controllers& GetControllers() const { return m_controllers; }

private:
    Controllers m_controllers;
};

} // namespace rdgui
