#include "desktop/DesktopMouseInjector.h"

#include "core/BCommand.h"
#include "platform/XTestInput.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace rdshared {

using rdhelper::BCommand;
using rdplatform::PointerInput;

namespace {

// The partner's button bits with the local buttons they press.
constexpr std::pair<uint32_t, unsigned> kButtons[] = {
    {PartnerMouseCommand::kButtonLeft, PointerInput::kButtonLeft},
    {PartnerMouseCommand::kButtonRight, PointerInput::kButtonRight},
    {PartnerMouseCommand::kButtonMiddle, PointerInput::kButtonMiddle},
};
constexpr uint32_t kKnownButtons =
    PartnerMouseCommand::kButtonLeft | PartnerMouseCommand::kButtonRight | PartnerMouseCommand::kButtonMiddle;

int32_t Clamp(int32_t value, uint32_t size)
{
    return size == 0 ? 0 : std::clamp<int64_t>(value, 0, int64_t(size) - 1);
}

} // namespace

std::optional<PartnerMouseCommand> PartnerMouseCommand::Read(const BCommand& command)
{
    if (command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
        return std::nullopt;
    PartnerMouseCommand mouse;
    mouse.type = command.GetType();
    if (mouse.type == kTypeWindowSelectionClick || mouse.type == kTypeViewOnlyClick) {
        const auto x = command.GetParamInt32(kParamClickX), y = command.GetParamInt32(kParamClickY);
        if (!x.length || !y.length)
            return std::nullopt;
        mouse.x = x.value;
        mouse.y = y.value;
        return mouse;
    }
    if (mouse.type != kTypeMouse)
        return std::nullopt;
    const auto buttons = command.GetParamU32(kParamButtons);
    const auto x = command.GetParamInt32(kParamX), y = command.GetParamInt32(kParamY);
    if (!buttons.length || !x.length || !y.length)
        return std::nullopt;
    mouse.buttons = buttons.value;
    mouse.x = x.value;
    mouse.y = y.value;
    mouse.wheel = int16_t(std::clamp<int32_t>(command.GetParamInt32(kParamWheel).value, -32767, 32767));
    mouse.horizontal = command.GetParamBool(kParamHorizontalWheel).value;
    return mouse;
}

DesktopMouseInjector::DesktopMouseInjector(std::unique_ptr<PointerInput> pointer, uint32_t sessionId)
    : m_pointer(std::move(pointer)), m_sessionId(sessionId),
      m_log([sessionId] { return (boost::wformat(L"DesktopMouseInjector[%1%]") % sessionId).str(); })
{
}

DesktopMouseInjector::~DesktopMouseInjector() { ReleaseAll(); }

void DesktopMouseInjector::SetControlAllowed(bool allowed)
{
    std::lock_guard lock(m_lock);
    m_controlAllowed = allowed;
    if (!allowed)
        ReleaseAllLocked();
}

void DesktopMouseInjector::SetBlockedWindows(std::vector<uint64_t> windows)
{
    std::lock_guard lock(m_lock);
    m_blockedWindows = std::move(windows);
}

void DesktopMouseInjector::SetPartner(const rdhelper::ParticipantIdentifier& partner)
{
    std::lock_guard lock(m_lock);
    m_partner = partner;
}

bool DesktopMouseInjector::Take(const BCommand& command)
{
    const std::optional<PartnerMouseCommand> mouse = PartnerMouseCommand::Read(command);
    if (!mouse) {
        const uint8_t type = command.GetType();
        const bool mouseType = type == PartnerMouseCommand::kTypeMouse ||
                               type == PartnerMouseCommand::kTypeWindowSelectionClick ||
                               type == PartnerMouseCommand::kTypeViewOnlyClick;
        if (!mouseType || command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
            return false;
        Refuse(L"mouse command without its fields", L"lacks a field");
        return true;
    }
    std::unique_lock lock(m_lock);
    if (m_partner == rdhelper::ParticipantIdentifier() || command.GetParticipantId() != m_partner) {
        lock.unlock();
        Refuse(L"mouse command of another participant", L"is not of the session's partner");
        return true;
    }
    if (!m_controlAllowed) {
        ReleaseAllLocked();
        lock.unlock();
        Refuse(L"mouse command while control is not allowed", L"came while remote control is not allowed");
        return true;
    }
    // A view-only click is what the partner sends when it may not control this computer; the
    // window-selection click picks a window to show. Neither is a click on this screen.
    if (mouse->type != PartnerMouseCommand::kTypeMouse) {
        lock.unlock();
        Refuse(L"click that is no input", L"is no input of this screen");
        return true;
    }
    // A press or wheel step on a window kept from remote input is dropped; releases and moves
    // still go, so that nothing stays pressed.
    const uint32_t pressed = mouse->buttons & kKnownButtons & ~m_held;
    if ((pressed != 0 || mouse->wheel != 0) && !m_blockedWindows.empty() &&
        m_pointer->IsOnWindow(Clamp(mouse->x, m_pointer->Width()), Clamp(mouse->y, m_pointer->Height()),
                              m_blockedWindows)) {
        PartnerMouseCommand allowed = *mouse;
        allowed.buttons &= ~pressed;
        allowed.wheel = 0;
        ActLocked(allowed);
        lock.unlock();
        Refuse(L"press on a window kept from remote input", L"pressed on a window kept from remote input");
        return true;
    }
    ActLocked(*mouse);
    return true;
}

void DesktopMouseInjector::ActLocked(const PartnerMouseCommand& mouse)
{
    const uint32_t buttons = mouse.buttons & kKnownButtons;
    if (buttons == m_held && mouse.wheel == 0) {
        // A plain move: only the latest one counts.
        m_pendingMove.emplace(mouse.x, mouse.y);
        return;
    }
    m_pendingMove.reset();
    MoveLocked(mouse.x, mouse.y);
    for (const auto& [bit, button] : kButtons)
        if ((buttons ^ m_held) & bit)
            m_pointer->SetButton(button, (buttons & bit) != 0);
    m_held = buttons;
    if (mouse.wheel != 0)
        WheelLocked(mouse.wheel, mouse.horizontal);
    m_pointer->Flush();
}

void DesktopMouseInjector::MoveLocked(int32_t x, int32_t y)
{
    m_pointer->MoveTo(Clamp(x, m_pointer->Width()), Clamp(y, m_pointer->Height()));
}

void DesktopMouseInjector::WheelLocked(int16_t delta, bool horizontal)
{
    // Steps short of a notch add up while they go the same way.
    if (horizontal != m_wheelRestHorizontal || (m_wheelRest > 0) != (delta > 0))
        m_wheelRest = 0;
    m_wheelRestHorizontal = horizontal;
    const int32_t total = m_wheelRest + delta;
    const int32_t notches = std::min(std::abs(total) / kWheelNotch, kMaxNotchesPerCommand);
    m_wheelRest = total % kWheelNotch;
    unsigned button = 0;
    if (horizontal)
        button = total > 0 ? PointerInput::kWheelRight : PointerInput::kWheelLeft;
    else
        button = total > 0 ? PointerInput::kWheelUp : PointerInput::kWheelDown;
    for (int32_t i = 0; i < notches; ++i) {
        m_pointer->SetButton(button, true);
        m_pointer->SetButton(button, false);
    }
}

bool DesktopMouseInjector::HasPendingMove() const
{
    std::lock_guard lock(m_lock);
    return m_pendingMove.has_value();
}

void DesktopMouseInjector::ApplyPendingMove()
{
    std::lock_guard lock(m_lock);
    if (!m_pendingMove)
        return;
    MoveLocked(m_pendingMove->first, m_pendingMove->second);
    m_pendingMove.reset();
    m_pointer->Flush();
}

void DesktopMouseInjector::ReleaseAll()
{
    std::lock_guard lock(m_lock);
    ReleaseAllLocked();
}

void DesktopMouseInjector::ReleaseAllLocked()
{
    m_pendingMove.reset();
    m_wheelRest = 0;
    if (m_held == 0)
        return;
    for (const auto& [bit, button] : kButtons)
        if (m_held & bit)
            m_pointer->SetButton(button, false);
    m_held = 0;
    m_pointer->Flush();
}

void DesktopMouseInjector::Refuse(const wchar_t* line, const wchar_t* why)
{
    RD_LOG_LIMITED(m_log, line, rdhelper::LogLevel::Warning,
                   boost::wformat(L"DesktopMouseInjector: session %1%: a mouse command that %2% was dropped") %
                       m_sessionId % why);
}

} // namespace rdshared
