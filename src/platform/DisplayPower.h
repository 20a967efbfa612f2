// Waking the local display when a partner has been let in: user activity is reported to the X
// server (its screen saver and idle timer start again, as after input) and a display that DPMS
// has put to sleep is switched on. The X11 form talks to $DISPLAY; tests put a recorder in place.
#pragma once

#include <memory>

namespace rdplatform {

class DisplayPower {
public:
    virtual ~DisplayPower() = default;

    // False when no display could be reached.
    virtual bool ReportUserActivity() = 0;
    // False when there is no display that can be switched on (no DPMS); nothing changes then.
    virtual bool SwitchDisplayOn() = 0;

    // The X11 form unless a test set another.
    static DisplayPower& Current();
    // Empty restores the X11 form.
    static void SetForTesting(std::shared_ptr<DisplayPower> power);
};

} // namespace rdplatform
