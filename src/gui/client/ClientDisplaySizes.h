// The sizes of this computer's screens that a client session's Info asks the partner's screen to
// fit: the main display's and that of the screen showing the main window. The interface registers
// its source at start-up and tests a fake; with none registered the main display comes from the
// monitor list and the main window is on no screen.
#pragma once

#include "core/SharedInstance.h"
#include "screen/CSize.h"

#include <optional>

namespace rdgui {

class IClientDisplaySizes {
public:
    virtual ~IClientDisplaySizes() = default;
    // Empty when the main display's size cannot be read.
    virtual std::optional<CSize> GetMainDisplaySize() const = 0;
    // (0, 0) when the main window is on no screen.
    virtual CSize GetMainWindowScreenSize() const = 0;
};

extern rdhelper::SharedInstance<IClientDisplaySizes> ClientDisplaySizesInstance;

// The registered source's answers, or the defaults above.
std::optional<CSize> ReadMainDisplaySize();
CSize ReadMainWindowScreenSize();

} // namespace rdgui
