// Keeps a window out of the screen capture for as long as the object lives: its window number is
// in the user default "GrabExcludeWindowNrList", once, which the desktop process reads.
#pragma once

#include <cstdint>

namespace rdgui {

class DontGrabThisWindow {
public:
    static constexpr const wchar_t* kListKey = L"GrabExcludeWindowNrList";

    DontGrabThisWindow() = default;
    explicit DontGrabThisWindow(int32_t windowID);
    ~DontGrabThisWindow();
    DontGrabThisWindow(const DontGrabThisWindow&) = delete;
    DontGrabThisWindow& operator=(const DontGrabThisWindow&) = delete;

    int32_t GetWindowID() const { return m_windowID; }
    // Adds the new number to the list unless it is there; the former number stays listed.
    void SetWindowID(int32_t windowID);
    // Removes every entry equal to the current number.
    void RemoveWindowID();

private:
    int32_t m_windowID = 0;
};

} // namespace rdgui
