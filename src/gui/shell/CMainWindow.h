// The logic behind the main window, one object per process. Until the window is built it keeps
// only its weak self pointer and logs its creation.
#pragma once

#include <memory>

namespace rdgui {

class CMainWindow {
public:
    // Makes the object; it keeps a weak pointer to itself.
    static std::shared_ptr<CMainWindow> Create();

private:
    CMainWindow() = default;

    std::weak_ptr<CMainWindow> m_self;
};

} // namespace rdgui
