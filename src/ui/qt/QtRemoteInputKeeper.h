// Keeps this program's own windows from a partner's remote input as the main window keeps itself:
// every menu, dialog and message box, and the windows marked with Keep (the preferences window),
// is handed to the GUI's list of windows kept from remote input when it is shown, so that the
// desktop process lets no press or key of the partner reach it. Made once the QApplication
// exists, on the main thread; it watches the application's windows for as long as it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace rdgui {

class QtRemoteInputKeeper {
public:
    // The window (its X window ID) to keep; by default the GUI's list (ServerGUIInterface).
    using Keep = std::function<void(int64_t window)>;
    explicit QtRemoteInputKeeper(Keep keep = {});
    ~QtRemoteInputKeeper();
    QtRemoteInputKeeper(const QtRemoteInputKeeper&) = delete;
    QtRemoteInputKeeper& operator=(const QtRemoteInputKeeper&) = delete;

    // Marks a window that is neither menu nor dialog to be kept whenever it is shown.
    static void MarkKept(QWidget& window);

private:
    class Filter;
    std::unique_ptr<Filter> m_filter;
};

} // namespace rdgui
