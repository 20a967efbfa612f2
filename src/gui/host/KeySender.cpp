// Key commands of local key events, handed to the panel through the key signal.
#include "gui/host/KeySender.h"

#include "core/BCommand.h"
#include "session/CServerClientBase.h"

#include <boost/signals2/signal.hpp>

#include <mutex>

namespace rdgui {

using rdhelper::BCommand;

struct KeySender::Signal {
    boost::signals2::signal<void(BCommand&, int64_t)> keys;
    mutable std::mutex callbackLock;
    InputAllowedCallback inputAllowed;
};

namespace {

// The side-specific shift, control and alt keys and their side-neutral key.
constexpr uint32_t kLeftShift = 160;
constexpr uint32_t kLeftControl = 162;
constexpr uint32_t kLeftAlt = 164;
constexpr uint32_t kShift = 16;
constexpr uint32_t kControl = 17;
constexpr uint32_t kAlt = 18;

uint32_t SideNeutralKey(uint32_t virtualKey)
{
    switch (virtualKey & ~1u) {
    case kLeftShift:
        return kShift;
    case kLeftControl:
        return kControl;
    case kLeftAlt:
        return kAlt;
    default:
        return virtualKey;
    }
}

BCommand NewKeyCommand()
{
    return BCommand(KeySender::kTypeKey, rdhelper::StreamSelector{BCommand::StreamSelectorPrivate});
}

} // namespace

KeySender::KeySender(std::weak_ptr<rdshared::CServerClientBase> serverClientBase)
    : m_serverClientBase(std::move(serverClientBase)), m_keySignal(std::make_shared<Signal>())
{
}

KeySender::~KeySender()
{
    m_keySignal->keys.disconnect_all_slots();
    setInputAllowedCallback({});
}

void KeySender::sendVirtualKey(uint32_t virtualKey, int64_t windowNumber, bool isExtended, bool isKeyDown)
{
    const uint32_t sideNeutral = SideNeutralKey(virtualKey);
    BCommand command = NewKeyCommand();
    command.SetParamU32(kParamVirtualKey, sideNeutral);
    command.SetParamU8(kParamExtended, isExtended ? 1 : 0);
    command.SetParamU8(kParamKeyUp, isKeyDown ? 0 : 1);
    if (sideNeutral != virtualKey)
        command.SetParamU32(kParamSideSpecificKey, virtualKey);
    Emit(command, windowNumber);
}

void KeySender::sendVirtualKey(uint32_t virtualKey, int64_t windowNumber, bool isExtended)
{
    sendVirtualKey(virtualKey, windowNumber, isExtended, true);
    sendVirtualKey(virtualKey, windowNumber, isExtended, false);
}

void KeySender::sendUnicode(uint16_t unit, int64_t windowNumber)
{
    BCommand command = NewKeyCommand();
    command.SetParamU32(kParamUnicode, unit);
    Emit(command, windowNumber);
}

bool KeySender::PartnerPlatform(int32_t& platform) const
{
    const auto session = m_serverClientBase.lock();
    if (!session)
        return false;
    platform = session->GetPartnerPlatform();
    return true;
}

bool KeySender::isRemoteMachineWindows() const
{
    int32_t platform = 0;
    return PartnerPlatform(platform) && platform < kFirstNonWindowsPlatform;
}

bool KeySender::isRemoteMachineLinux() const
{
    int32_t platform = 0;
    return PartnerPlatform(platform) && platform == kLinuxPlatform;
}

bool KeySender::isInputAllowed() const
{
    const InputAllowedCallback callback = inputAllowedCallback();
    return callback && callback();
}

void KeySender::setSendKeySignal(KeySlot slot)
{
    m_keySignal->keys.connect(std::move(slot));
}

void KeySender::setInputAllowedCallback(InputAllowedCallback callback)
{
    const std::lock_guard<std::mutex> lock(m_keySignal->callbackLock);
    m_keySignal->inputAllowed = std::move(callback);
}

KeySender::InputAllowedCallback KeySender::inputAllowedCallback() const
{
    const std::lock_guard<std::mutex> lock(m_keySignal->callbackLock);
    return m_keySignal->inputAllowed;
}

void KeySender::Emit(BCommand& command, int64_t windowNumber)
{
    m_keySignal->keys(command, windowNumber);
}

} // namespace rdgui
