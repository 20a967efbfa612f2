/*
 * Describes one display, looked up by its ID through the shared platform display services. The
 * constructor reads scale and mode once, so those fields stay as they were until an update method
 * runs again. The flag, bounds and name queries ask the services on every call instead and so
 * follow the display's current state.
 */
#include "session/DisplayMode.h"

#include "core/TextConversion.h"
#include "platform/DisplayServices.h"

std::shared_ptr<DisplayMode> DisplayMode::displayModeWithDisplayID(uint32_t displayID)
{
    return std::make_shared<DisplayMode>(displayID, rdplatform::DisplayServices::Current());
}

DisplayMode::DisplayMode(uint32_t id, std::shared_ptr<rdplatform::DisplayServices> services)
    : displayID(id), m_services(std::move(services))
{
    updatePrivate();
    updatePublic();
}

void DisplayMode::updatePrivate()
{
    const auto state = m_services->GetDisplayState(displayID);
    if (state && state->scale)
        scale = *state->scale;
}

void DisplayMode::updatePublic()
{
    // Without a state or a mode the three fields keep their earlier values; they are not cleared.
    const auto state = m_services->GetDisplayState(displayID);
    if (!state || !state->mode)
        return;
    width = state->mode->width;
    height = state->mode->height;
    bitsPerPixel = state->mode->bitsPerPixel;
}

bool DisplayMode::isMain() const
{
    const auto state = m_services->GetDisplayState(displayID);
    // A display without a state counts as not main; the three queries below answer false for it in
    // the same way.
    return state && state->isMain;
}

bool DisplayMode::isBuiltin() const
{
    const auto state = m_services->GetDisplayState(displayID);
    return state && state->isBuiltin;
}

bool DisplayMode::isActive() const
{
    const auto state = m_services->GetDisplayState(displayID);
    return state && state->isActive;
}

bool DisplayMode::isAsleep() const
{
    const auto state = m_services->GetDisplayState(displayID);
    return state && state->isAsleep;
}

CRect DisplayMode::displayBounds() const
{
    const auto state = m_services->GetDisplayState(displayID);
    if (!state)
        return {};
    const auto& b = state->bounds;
    // Origin and size become corners: x = -1920 with width 1920 gives left -1920 and right 0.
    const auto x = int32_t(b.x), y = int32_t(b.y), w = int32_t(b.width), h = int32_t(b.height);
    return {x, y, x + w, y + h};
}

std::optional<std::wstring> DisplayMode::monitorNameForCurrentDisplayID() const
{
    const auto state = m_services->GetDisplayState(displayID);
    if (!state || !state->productName)
        return std::nullopt;
    std::wstring name = rdhelper::Utf8ToWString(*state->productName);
    // An empty name counts as none, so monitorName falls back to kUnknownMonitorName instead of
    // returning blank text.
    if (name.empty())
        return std::nullopt;
    return name;
}

std::wstring DisplayMode::monitorName() const
{
    return monitorNameForCurrentDisplayID().value_or(kUnknownMonitorName);
}
