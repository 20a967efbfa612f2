// The sheet on a session window while its broken connection is being re-established: a spinning
// progress indicator and a close button. The client view controller begins it and hears how it
// ended: kReturnCloseConnection when the user pressed the close button (the content then closes),
// kReturnStop when the program ended it. The Qt interface registers the sheet's view; without one
// the sheet is only kept here. Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace rdgui {

class IReconnectWindowView {
public:
    virtual ~IReconnectWindowView() = default;
    // Shows the sheet, window-modal on its window, without waiting.
    virtual void Show() = 0;
    // Ends the sheet with the code; a sheet that is not shown stays closed.
    virtual void Close(int returnCode) = 0;

    // clientWindow: a widget of the window that carries the sheet (a QWidget* in the Qt
    // interface); closeConnection: the close button's action.
    using Factory =
        std::function<std::unique_ptr<IReconnectWindowView>(void* clientWindow, std::function<void()> closeConnection)>;
    static void RegisterFactory(Factory factory);
    // Null when no factory is registered.
    static std::unique_ptr<IReconnectWindowView> Make(void* clientWindow, std::function<void()> closeConnection);
};

class ReconnectWindowController : public std::enable_shared_from_this<ReconnectWindowController> {
public:
    static constexpr int kReturnCloseConnection = 1;
    // The modal response "stop".
    static constexpr int kReturnStop = -1000;

    explicit ReconnectWindowController(void* clientWindow);
    ~ReconnectWindowController();

    // Shows the sheet; didEnd hears its return code once. Nothing happens while it is shown.
    void BeginSheet(std::function<void(int returnCode)> didEnd);
    bool IsSheet() const { return static_cast<bool>(m_didEnd); }
    // The close button's action.
    void CloseConnection() { EndSheet(kReturnCloseConnection); }
    void EndReconnectSheet() { EndSheet(kReturnStop); }

private:
    void EndSheet(int returnCode);

    void* const m_clientWindow;
    std::unique_ptr<IReconnectWindowView> m_view;
    std::function<void(int)> m_didEnd;
};

} // namespace rdgui
