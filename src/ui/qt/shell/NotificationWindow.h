// The program's own small notification window, for desktops without a notification service: a
// frameless panel at the top right of the screen with a title, a text, a close button and, for a
// cancelable notification, a cancel button below it, stacked below the previous one. A click on
// it left of the buttons' column, the two buttons and the end of its time-out (read on the
// monotonic clock) are handed to the functions it was made with. A notification about a person
// with a picture address shows that person's account picture at its left, any other the program's
// icon. Main thread only.
#pragma once

#include "ui/qt/account/AccountPictureLoader.h"
#include "ui/shell/INotificationPresenter.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QTimer;
class QToolButton;

namespace rdgui {

class AccountPictureInterface;

class NotificationWindow : public QWidget, public AccountPictureLoaderDelegate {
public:
    static constexpr int kWidth = 320;
    // From the right edge and the top of the screen's free area, and between stacked windows.
    static constexpr int kRightMargin = 15;
    static constexpr int kTopMargin = 10;
    static constexpr int kGap = 10;
    // While a manual clock is installed the time-out looks at it this often.
    static constexpr int kManualClockPollMilliseconds = 5;
    // The buttons' column at the right, in fixed sizes so that a place in the window names a
    // button: each button kButtonSize square, kMargin from the window's edges, kSpacing apart.
    static constexpr int kButtonSize = 24;
    static constexpr int kMargin = 8;
    static constexpr int kSpacing = 6;
    // A press at this x or right of it lies in the buttons' column and is no click on the window.
    static constexpr int kActionWidth = kWidth - 30;
    static constexpr const char* kCancelIcon = "process-stop";
    static constexpr int kPictureSide = 64;

    struct Actions {
        std::function<void()> clicked;
        std::function<void()> closeClicked;
        std::function<void()> expired;
        std::function<void()> cancelClicked;
    };

    // The pictures' bridge defaults to the program's one.
    explicit NotificationWindow(Actions actions, AccountPictureInterface* pictures = nullptr);
    ~NotificationWindow() override;

    // Shows the content and starts its time-out afresh (none when 0).
    void SetContent(const NotificationContent& content);
    // Places the window below the given one, or at the screen's top right when there is none.
    void PlaceBelow(const QWidget* previous);

    void didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container) override;

protected:
    void mousePressEvent(class QMouseEvent* event) override;

private:
    void ArmTimer();

    Actions m_actions;
    AccountPictureInterface* m_pictures = nullptr;
    // Made for the first notification about a person.
    std::unique_ptr<AccountPictureLoader> m_pictureLoader;
    QLabel* m_picture = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
    QToolButton* m_close = nullptr;
    QToolButton* m_cancel = nullptr;
    QTimer* m_timer = nullptr;
    // On the monotonic clock, in milliseconds; 0: no time-out.
    uint64_t m_deadline = 0;
};

} // namespace rdgui
