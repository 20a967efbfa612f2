// Keeps this program's own windows from a partner's remote input as the main window keeps itself:
// every window the program shows (menus, dialogs, message boxes and sheets included; tool tips
// aside) is handed to the GUI's list of windows kept from remote input when it is shown, so that
// the desktop process lets no press or key of the partner reach it, and leaves the list when it
// goes (dialogs come and go, and the list is bounded). A window opts out explicitly. Made once the QApplication exists, on the
// main thread; it watches the application's windows for as long as it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace rdgui {

class QtRemoteInputKeeper {
public:
    // A window (its X window ID) to keep, and one that is gone; by default the GUI's list
    // (ServerGUIInterface).
    using Window = std::function<void(int64_t window)>;
    QtRemoteInputKeeper(Window keep = {}, Window release = {});
    ~QtRemoteInputKeeper();
    QtRemoteInputKeeper(const QtRemoteInputKeeper&) = delete;
    QtRemoteInputKeeper& operator=(const QtRemoteInputKeeper&) = delete;

    // Every window is kept by default; this says so for one that must stay kept.
    static void MarkKept(QWidget& window);
    // A window that a partner's input must reach; set before it is first shown.
    static void OptOut(QWidget& window);

private:
    class Filter;
    std::unique_ptr<Filter> m_filter;
};

} // namespace rdgui
