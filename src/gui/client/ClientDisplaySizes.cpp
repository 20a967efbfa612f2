#include "gui/client/ClientDisplaySizes.h"

#include "screen/CMonitorInfo.h"

namespace rdgui {

rdhelper::SharedInstance<IClientDisplaySizes> ClientDisplaySizesInstance;

std::optional<CSize> ReadMainDisplaySize()
{
    if (const auto source = ClientDisplaySizesInstance.Get())
        return source->GetMainDisplaySize();
    // The monitor list has the main display first.
    const auto monitors = rdshared::CMonitorInfo::getInstance();
    if (!monitors || monitors->GetMonitorCount() < 1)
        return std::nullopt;
    const auto main = monitors->GetMonitorInfoByIndex(0);
    if (!main || main->width <= 0 || main->height <= 0)
        return std::nullopt;
    return CSize(main->width, main->height);
}

CSize ReadMainWindowScreenSize()
{
    if (const auto source = ClientDisplaySizesInstance.Get())
        return source->GetMainWindowScreenSize();
    return {};
}

} // namespace rdgui
