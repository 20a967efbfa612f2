// The application-selection overlay of one screen: a frameless window over the screen's frame,
// white at alpha 0.1 where a compositor blends it (opaque without one), above normal windows on
// every desktop, taking the pointer's moves. While shown its X window stands in the capture's
// exclusion list ("GrabExcludeWindowNrList"), until the controller goes. Main thread.
#pragma once

#include "ui/remote/ApplicationSelection.h"

#include <memory>

class QScreen;
class QWidget;

namespace rdgui {

class ApplicationSelectionView;
class DontGrabThisWindow;

class ApplicationSelectionController : public IApplicationSelectionController {
public:
    static constexpr double kBackgroundAlpha = 0.1;

    // No screen gives a window of zero size.
    explicit ApplicationSelectionController(const QScreen* screen);
    ~ApplicationSelectionController() override;
    ApplicationSelectionController(const ApplicationSelectionController&) = delete;
    ApplicationSelectionController& operator=(const ApplicationSelectionController&) = delete;

    void ShowWindow() override;
    // Hides the window; it keeps its number, which stays excluded until the controller goes.
    void Close() override;

    QWidget* Window() const { return m_window.get(); }
    ApplicationSelectionView* View() const { return m_view; }
    DontGrabThisWindow* GetDontGrabThisWindow() const { return m_dontGrabThisWindow.get(); }
    void SetDontGrabThisWindow(std::unique_ptr<DontGrabThisWindow> dontGrabThisWindow);

private:
    std::unique_ptr<QWidget> m_window;
    ApplicationSelectionView* m_view = nullptr; // owned by the window
    std::unique_ptr<DontGrabThisWindow> m_dontGrabThisWindow;
};

// One controller per screen that the application lists now, in its order.
std::unique_ptr<ApplicationSelection> MakeApplicationSelection();

} // namespace rdgui
