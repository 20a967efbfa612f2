#include "ui/qt/kit/ScreenConfiguration.h"

#include <QScreen>

#include <mutex>

namespace rdgui {

std::shared_ptr<ScreenConfiguration> ScreenConfiguration::GetInstance()
{
    static std::mutex lock;
    static std::shared_ptr<ScreenConfiguration> instance;
    std::lock_guard guard(lock);
    if (!instance)
        instance.reset(new ScreenConfiguration);
    return instance;
}

QScreen* ScreenConfiguration::GetActiveScreen() const { return m_activeScreen.data(); }

void ScreenConfiguration::SetActiveScreen(QScreen* screen) { m_activeScreen = screen; }

} // namespace rdgui
