// The host's file-transfer log window as its logic drives it: the partner's operations as lines
// at the end of a text, a button that stops the incoming file transfers while one runs and closes
// the window otherwise, and a button that minimises it. The interface registers a factory of the
// window at start-up; tests register fakes. Every call is made on the main thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace rdgui {

class FiletransferLogController;

class IFiletransferLogWindowView {
public:
    virtual ~IFiletransferLogWindowView() = default;

    // Shows the window in front of the others.
    virtual void ShowWindow() = 0;
    virtual bool IsVisible() const = 0;
    virtual bool IsMinimized() const = 0;
    virtual void Minimize() = 0;
    virtual void Close() = 0;
    // Appends at the end of the text and scrolls there.
    virtual void AppendText(const std::wstring& text) = 0;
    virtual void SetButtonTitle(const std::wstring& title) = 0;
    // A repeating timer that calls the controller's OnRefreshTimer.
    virtual void StartTimer(std::chrono::milliseconds interval) = 0;
};

class IFiletransferLogWindowFactory {
public:
    virtual ~IFiletransferLogWindowFactory() = default;

    // The window calls the controller back while it lives; it holds it only weakly.
    virtual std::unique_ptr<IFiletransferLogWindowView>
    CreateView(const std::weak_ptr<FiletransferLogController>& controller) = 0;

    // Empty unregisters.
    static void Set(std::shared_ptr<IFiletransferLogWindowFactory> factory);
    static std::shared_ptr<IFiletransferLogWindowFactory> Get();
};

class FiletransferLogController : public std::enable_shared_from_this<FiletransferLogController> {
public:
    static constexpr std::chrono::milliseconds kRefreshInterval{500};
    static constexpr const wchar_t* kStopText = L"IDS_FT_STOP_FT";
    static constexpr const wchar_t* kCloseText = L"IDS_FT_CLOSETEXT";

    // Makes the window through the registered factory, titles its button and starts its refresh
    // timer; without a factory there is no window and the lines go nowhere.
    static std::shared_ptr<FiletransferLogController> Create();

    // Shows a window that is neither visible nor minimised; a minimised one stays so.
    void ShowWindowUnlessMinimized();
    void WriteToLog(const std::wstring& text);
    const std::wstring& ButtonTitle() const { return m_buttonTitle; }

    // The window's callbacks.
    void OnRefreshTimer();
    void OnButtonStop();
    void OnButtonMinimize();

    IFiletransferLogWindowView* View() const { return m_view.get(); }

private:
    FiletransferLogController() = default;
    void SetButtonTitle(const std::wstring& key);

    std::unique_ptr<IFiletransferLogWindowView> m_view;
    std::wstring m_buttonTitle;
};

} // namespace rdgui
