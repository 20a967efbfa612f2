#include "desktop/DesktopKeyboardInjector.h"

#include "core/BCommand.h"
#include "gui/host/CKeyboard.h"

namespace rdshared {

using rdhelper::BCommand;

DesktopKeyboardInjector::DesktopKeyboardInjector(std::unique_ptr<CKeyboard> keyboard)
    : m_keyboard(std::move(keyboard))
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
    // The bridge drops, with a limited log line, what the partner may not type.
    m_keyboard->ProcessKeyCommand(command);
    return true;
}

void DesktopKeyboardInjector::ReleaseAll() { m_keyboard->ReleaseAllKeys(); }

} // namespace rdshared
