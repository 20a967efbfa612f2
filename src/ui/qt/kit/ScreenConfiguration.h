// The screen that the interface treats as the active one, held once per process; the account
// picture reads and sets it. The instance is made on first use from any thread; the screen itself
// is read and written on the main thread. A screen that the system removes reads as null.
#pragma once

#include <QPointer>

#include <memory>

class QScreen;

namespace rdgui {

class ScreenConfiguration {
public:
    static std::shared_ptr<ScreenConfiguration> GetInstance();

    QScreen* GetActiveScreen() const;
    // Setting the held screen again keeps it.
    void SetActiveScreen(QScreen* screen);

private:
    ScreenConfiguration() = default;

    QPointer<QScreen> m_activeScreen;
};

} // namespace rdgui
