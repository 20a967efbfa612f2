/*
 * Takes a snapshot of one display from the platform services and answers queries from it. The
 * constructor runs both updates, and each replaces the whole snapshot, so the state flags, bounds
 * and name follow whichever ran last. The public fields are copies that outlive a snapshot with no
 * mode or scale.
 */
#include "screen/DisplayMode.h"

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
    m_state = m_services->GetDisplayState(displayID);
    if (m_state && m_state->scale)
        scale = *m_state->scale;
}

void DisplayMode::updatePublic()
{
    m_state = m_services->GetDisplayState(displayID);
    if (!m_state || !m_state->mode)
        return;
    width = m_state->mode->width;
    height = m_state->mode->height;
    bitsPerPixel = m_state->mode->bitsPerPixel;
}

bool DisplayMode::isMain() const
{
    return m_state && m_state->isMain;
}

bool DisplayMode::isBuiltin() const
{
    return m_state && m_state->isBuiltin;
}

bool DisplayMode::isActive() const
{
    return m_state && m_state->isActive;
}

bool DisplayMode::isAsleep() const
{
    return m_state && m_state->isAsleep;
}

CRect DisplayMode::displayBounds() const
{
    if (!m_state)
        return {};
    const auto& b = m_state->bounds;
    const auto x = int32_t(b.x), y = int32_t(b.y), w = int32_t(b.width), h = int32_t(b.height);
    // Right and bottom come from the truncated parts: x 10.7 with width 100.6 gives 10 and 110,
    // not 111.
    return {x, y, x + w, y + h};
}

std::optional<std::wstring> DisplayMode::monitorNameForCurrentDisplayID() const
{
    if (!m_state || !m_state->productName)
        return std::nullopt;
    std::wstring name = rdhelper::Utf8ToWString(*m_state->productName);
    // A name that converts to nothing counts as missing, so monitorName falls back to its
    // placeholder.
    if (name.empty())
        return std::nullopt;
    return name;
}

std::wstring DisplayMode::monitorName() const
{
    return monitorNameForCurrentDisplayID().value_or(kUnknownMonitorName);
}
