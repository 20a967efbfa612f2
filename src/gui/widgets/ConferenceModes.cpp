/*
 * Converts the pair of phone mode and main mode to the single extended mode and back, by fixed
 * rules and without state.
 */
#include "gui/widgets/ConferenceModes.h"

namespace rdclientbase {

int32_t ConferenceModeFromPair(int32_t phoneMode, int32_t mainMode)
{
    // Main modes 0 and 2 decide alone. Another value goes on to the phone mode: phone 2 with main
    // 1 gives 3.
    if (mainMode == 0)
        return 0;
    if (mainMode == 2)
        return 1;
    if (phoneMode > 3)
        return 4;
    // A negative phone mode has no row; it reads as no conference.
    static constexpr int32_t kByPhoneMode[] = {0, 2, 3, 1};
    return phoneMode < 0 ? 0 : kByPhoneMode[phoneMode];
}

int32_t ConferenceModeToPair(int32_t extendedMode, int32_t& mainMode)
{
    switch (extendedMode) {
    case 0:
        mainMode = 0;
        return 0;
    case 1:
        mainMode = 2;
        return 0;
    case 2:
        mainMode = 1;
        return 1;
    case 3:
        mainMode = 1;
        return 2;
    case 4:
        mainMode = 1;
        return 3;
    // Negative modes land here too.
    default:
        return 3;
    }
}

} // namespace rdclientbase
