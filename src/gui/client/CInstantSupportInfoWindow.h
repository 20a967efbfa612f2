// The waiting room of an instant-support login: the network side's text, shown while the
// supporter has not yet taken the session. It closes when its close flag is set.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class CInstantSupportInfoWindow {
public:
    explicit CInstantSupportInfoWindow(std::wstring text);
    ~CInstantSupportInfoWindow();
    CInstantSupportInfoWindow(const CInstantSupportInfoWindow&) = delete;
    CInstantSupportInfoWindow& operator=(const CInstantSupportInfoWindow&) = delete;

    // Shows the text without waiting; a box of the interface when one is registered.
    void Show();
    // 1 closes the window; one closed before it was shown is not shown.
    void SetCloseFlag(int flag);
    int GetCloseFlag() const { return m_closeFlag.load(); }
    bool IsShown() const { return m_shown.load(); }
    const std::wstring& GetText() const { return m_text; }

private:
    const std::wstring m_text;
    std::atomic<int> m_closeFlag{1};
    std::atomic<bool> m_shown{false};
    // Show runs on the I/O thread, the close on whichever thread stops the login.
    std::mutex m_lock;
    bool m_closed = false;
    std::shared_ptr<rdshared::IMessageBox> m_box;
};

} // namespace rdgui
