#include "platform/DisplayPower.h"

#include "platform/XServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <mutex>

namespace rdplatform {

namespace {

// One connection per call: waking the display is rare, and the caller may have no display of
// its own open.
class X11Connection {
public:
    X11Connection() : m_display(OpenXDisplay({})) {}
    ~X11Connection()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* Get() const { return m_display; }

private:
    Display* m_display;
};

class X11DisplayPower : public DisplayPower {
public:
    bool ReportUserActivity() override
    {
        X11Connection connection;
        if (!connection.Get())
            return false;
        XResetScreenSaver(connection.Get());
        XFlush(connection.Get());
        return true;
    }

    bool SwitchDisplayOn() override
    {
        X11Connection connection;
        Display* display = connection.Get();
        int eventBase = 0, errorBase = 0;
        if (!display || !DPMSQueryExtension(display, &eventBase, &errorBase) || !DPMSCapable(display))
            return false;
        DPMSForceLevel(display, DPMSModeOn);
        XFlush(display);
        return true;
    }
};

std::mutex g_displayMutex;
std::shared_ptr<DisplayPower> g_forTesting;

} // namespace

DisplayPower& DisplayPower::Current()
{
    static X11DisplayPower x11;
    std::lock_guard<std::mutex> lock(g_displayMutex);
    return g_forTesting ? *g_forTesting : static_cast<DisplayPower&>(x11);
}

void DisplayPower::SetForTesting(std::shared_ptr<DisplayPower> power)
{
    std::lock_guard<std::mutex> lock(g_displayMutex);
    g_forTesting = std::move(power);
}

} // namespace rdplatform
