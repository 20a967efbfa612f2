// The keyboard bridge: received key commands to the Keyboard, the sender to the panel.
#include "gui/host/CKeyboard.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/KeyInjectorSession.h"
#include "gui/host/KeySender.h"
#include "gui/host/Keyboard.h"
#include "gui/host/UnicodeKeyMap.h"

#include <boost/format.hpp>

#include <mutex>

namespace rdshared {

using rdgui::KeySender;
using rdhelper::BCommand;

namespace {

// Serialises the received key commands of all sessions.
std::mutex& KeyCommandMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

CKeyboard::CKeyboard(std::weak_ptr<CServerClientBase> serverClientBase)
    : CKeyboard(std::move(serverClientBase), std::make_shared<rdgui::KeyInjectorSession>(),
                []() -> std::shared_ptr<rdgui::UnicodeKeyMapping> {
                    return rdgui::UnicodeKeyMapFactory::sharedInstance().newUnicodeKeyMap();
                })
{
}

CKeyboard::CKeyboard(std::weak_ptr<CServerClientBase> serverClientBase, std::shared_ptr<rdgui::KeyInjecting> injector,
                     UnicodeKeyMapCreator createUnicodeKeyMap)
    : m_keySender(std::make_shared<KeySender>(std::move(serverClientBase))),
      m_keyboard(std::make_shared<rdgui::Keyboard>(m_keySender, std::move(injector), std::move(createUnicodeKeyMap))),
      m_log([] { return std::wstring(L"CKeyboard"); })
{
}

CKeyboard::~CKeyboard() = default;

void CKeyboard::SetInjectionAllowed(InjectionAllowed allowed)
{
    const std::lock_guard<std::mutex> lock(KeyCommandMutex());
    m_injectionAllowed = std::move(allowed);
}

void CKeyboard::ReleaseAllKeys()
{
    const std::lock_guard<std::mutex> lock(KeyCommandMutex());
    // Typed once the key map is ready, a waiting key would go down after control has gone.
    m_keyboard->dropWaitingCommands();
    m_keyboard->resetKeyboard();
    m_keyboard->giveBackSpareKeys();
}

bool CKeyboard::IsInjectionAllowed(const BCommand& command) const
{
    return m_injectionAllowed && m_injectionAllowed(command);
}

void CKeyboard::ProcessKeyCommand(const BCommand& command)
{
    const std::lock_guard<std::mutex> lock(KeyCommandMutex());
    const auto reset = command.GetParamU32(KeySender::kParamReset);
    const auto unicode = command.GetParamU32(KeySender::kParamUnicode);
    const auto virtualKey = command.GetParamU32(KeySender::kParamVirtualKey);
    const auto sideSpecificKey = command.GetParamU32(KeySender::kParamSideSpecificKey);
    const auto keyUp = command.GetParamU8(KeySender::kParamKeyUp);
    const auto extended = command.GetParamU8(KeySender::kParamExtended);

    if (!IsInjectionAllowed(command)) {
        RD_LOG_LIMITED(m_log, L"not allowed", rdhelper::LogLevel::Warning,
                       std::wstring(L"CKeyboard::ProcessKeyCommand(): the sender has no control of this keyboard, "
                                    L"key command dropped"));
        return;
    }
    if (reset.length) {
        m_keyboard->receivedReset();
        return;
    }
    if (unicode.length) {
        m_keyboard->receivedUnicode(uint16_t(unicode.value));
        return;
    }
    uint32_t key = 0;
    if (keyUp.length && extended.length)
        key = sideSpecificKey.length ? sideSpecificKey.value : virtualKey.value;
    if (key == 0) {
        RD_LOG_LIMITED(m_log, L"unusable", rdhelper::LogLevel::Warning,
                       std::wstring(L"CKeyboard::ProcessKeyCommand(): key command without a usable key, dropped"));
        return;
    }
    rdgui::KeyboardVirtualKeyCommand received;
    received.virtualKey = key;
    received.extendedFlag = extended.value != 0;
    received.isKeyDown = keyUp.value == 0;
    m_keyboard->receivedVirtualKeyCommand(received);
}

void CKeyboard::ConnectKeyCommand(std::function<void(BCommand& command, int64_t windowNumber)> send)
{
    m_keySender->setSendKeySignal(std::move(send));
}

void CKeyboard::ConnectInputAllowed(std::function<bool()> inputAllowed)
{
    m_keySender->setInputAllowedCallback(std::move(inputAllowed));
}

} // namespace rdshared
