// The waiting room of an instant-support login: a window saying that the program waits for the
// partner, made and shown by the login client while the login goes on and released when it ends.
// The customer closing it aborts the connection, once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class CInstantSupportInfoWindow {
public:
    struct Record {
        // The network side's text, shown in place of the standard message when not empty.
        std::wstring text;
        bool useStandardText = false;
    };
    // A waiting room that is not shown yet.
    static std::shared_ptr<CInstantSupportInfoWindow> Create(const Record& record);

    virtual ~CInstantSupportInfoWindow() = default;
    CInstantSupportInfoWindow(const CInstantSupportInfoWindow&) = delete;
    CInstantSupportInfoWindow& operator=(const CInstantSupportInfoWindow&) = delete;

    // Returns at once: the window is made and shown on the main thread.
    virtual void Show() = 0;

    // Kept for the owner; the window does not act on it.
    void SetCloseCode(int code) { m_closeCode = code; }
    int GetCloseCode() const { return m_closeCode; }
    const std::wstring& GetText() const { return m_text; }
    bool UsesStandardText() const { return m_useStandardText; }

protected:
    CInstantSupportInfoWindow() = default;

    std::wstring m_text;
    bool m_useStandardText = false;
    int m_closeCode = 1;
};

class InstantSupportWaitingRoom : public CInstantSupportInfoWindow {
public:
    // What aborts the outgoing connection when the customer closes the window (by default every
    // pending login of the session manager); tests put their own.
    static void SetAbortConnection(std::function<void()> abort);

    InstantSupportWaitingRoom();
    // Hands the window to the main thread to be closed there; does not wait.
    ~InstantSupportWaitingRoom() override;

    void Show() override;

    // The text the window shows.
    std::wstring StatusText() const;

    // Main-thread state shared with the window's close callback, which may outlive this object.
    struct Content {
        std::mutex lock;
        std::shared_ptr<rdshared::IMessageBox> window;
        std::wstring statusText;
        bool closing = false;
        // The window has closed: the first time it was not the owner's doing, the connection is
        // aborted.
        void SessionDidClose();
    };

private:
    std::shared_ptr<Content> m_content = std::make_shared<Content>();
};

} // namespace rdgui
