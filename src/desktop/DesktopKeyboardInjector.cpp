#include "desktop/DesktopKeyboardInjector.h"

#include "core/BCommand.h"
#include "gui/host/CKeyboard.h"
#include "platform/XTestInput.h"

#include <utility>

namespace rdshared {

using rdhelper::BCommand;

DesktopKeyboardInjector::DesktopKeyboardInjector(std::unique_ptr<CKeyboard> keyboard,
                                                 std::unique_ptr<rdplatform::KeyboardFocus> focus)
    : m_keyboard(std::move(keyboard)), m_focus(std::move(focus))
{
    // The bridge asks under its key-command lock, so a key typed is never released half-way.
    m_keyboard->SetInjectionAllowed([this](const BCommand& command) { return Allows(command); });
}

DesktopKeyboardInjector::~DesktopKeyboardInjector() { m_keyboard->SetInjectionAllowed({}); }

void DesktopKeyboardInjector::SetControlAllowed(bool allowed)
{
    {
        std::lock_guard lock(m_lock);
        m_controlAllowed = allowed;
    }
    if (!allowed)
        ReleaseAll();
}

void DesktopKeyboardInjector::SetBlockedWindows(std::vector<uint64_t> windows)
{
    std::lock_guard lock(m_lock);
    m_blockedWindows = std::move(windows);
}

void DesktopKeyboardInjector::SetPartner(const rdhelper::ParticipantIdentifier& partner)
{
    std::lock_guard lock(m_lock);
    m_partner = partner;
}

bool DesktopKeyboardInjector::Allows(const BCommand& command) const
{
    std::lock_guard lock(m_lock);
    return m_controlAllowed && m_partner != rdhelper::ParticipantIdentifier() &&
           command.GetParticipantId() == m_partner;
}

bool DesktopKeyboardInjector::Take(const BCommand& command)
{
    if (command.GetType() != kTypeKey ||
        command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
        return false;
    // What another participant sends is dropped by the bridge, the partner's keys left as they are.
    if (Allows(command) && FocusIsKept()) {
        RD_LOG_LIMITED(m_log, L"focus kept from remote input", rdhelper::LogLevel::Warning,
                       L"DesktopKeyboardInjector: the focus is on a window kept from remote input, key command "
                       L"dropped");
        // Whatever the partner held before the focus came here goes up: its release might be the
        // command dropped.
        ReleaseAll();
        return true;
    }
    // The bridge drops, with a limited log line, what the partner may not type.
    m_keyboard->ProcessKeyCommand(command);
    return true;
}

bool DesktopKeyboardInjector::FocusIsKept()
{
    std::vector<uint64_t> blocked;
    {
        std::lock_guard lock(m_lock);
        if (m_blockedWindows.empty())
            return false;
        blocked = m_blockedWindows;
    }
    return !m_focus || m_focus->IsOnWindow(blocked);
}

void DesktopKeyboardInjector::ReleaseAll() { m_keyboard->ReleaseAllKeys(); }

} // namespace rdshared
