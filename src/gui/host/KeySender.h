// Turns the keyboard's decisions about local key events into key commands (session command type
// 8) and hands each, with the number of the window the event came from, to every function
// connected to its key signal (the remote-desktop panel). It also tells the keyboard which
// platform the partner runs and whether input may be sent now.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CServerClientBase;
}

namespace rdgui {

// What the keyboard's sending side needs of a sender; tests give it a recorder.
class KeySending {
public:
    virtual ~KeySending() = default;

    virtual void sendVirtualKey(uint32_t virtualKey, int64_t windowNumber, bool isExtended, bool isKeyDown) = 0;
    // A press and then a release.
    virtual void sendVirtualKey(uint32_t virtualKey, int64_t windowNumber, bool isExtended) = 0;
    virtual void sendUnicode(uint16_t unit, int64_t windowNumber) = 0;
    virtual bool isRemoteMachineWindows() const = 0;
    virtual bool isRemoteMachineLinux() const = 0;
    virtual bool isInputAllowed() const = 0;
};

class KeySender : public KeySending {
public:
    // The key command and its parameters (u32 ones 4 bytes, flags 1 byte).
    static constexpr uint8_t kTypeKey = 8;
    static constexpr uint8_t kParamVirtualKey = 0;         // u32, side-neutral
    static constexpr uint8_t kParamUnicode = 1;            // u32, one UTF-16 unit in the low bits
    static constexpr uint8_t kParamKeyUp = 2;              // u8, 1 = released
    static constexpr uint8_t kParamExtended = 4;           // u8, 1 = extended key
    static constexpr uint8_t kParamReset = 5;              // u32 1, only its presence counts
    static constexpr uint8_t kParamSideSpecificKey = 8;    // u32, 160 to 165
    // Partner platforms below this are Windows; this one is Linux.
    static constexpr int32_t kFirstNonWindowsPlatform = 0x1000;
    static constexpr int32_t kLinuxPlatform = 0x8000;

    using KeySlot = std::function<void(rdhelper::BCommand& command, int64_t windowNumber)>;
    using InputAllowedCallback = std::function<bool()>;

    explicit KeySender(std::weak_ptr<rdshared::CServerClientBase> serverClientBase);
    ~KeySender() override;
    KeySender(const KeySender&) = delete;
    KeySender& operator=(const KeySender&) = delete;

    // The left and right shift, control and alt keys (160 to 165) go as their side-neutral key
    // with the side-specific one beside it.
    void sendVirtualKey(uint32_t virtualKey, int64_t windowNumber, bool isExtended, bool isKeyDown) override;
    void sendVirtualKey(uint32_t virtualKey, int64_t windowNumber, bool isExtended) override;
    void sendUnicode(uint16_t unit, int64_t windowNumber) override;
    // Without a living session the partner is neither, and the keyboard follows the Mac rules.
    bool isRemoteMachineWindows() const override;
    bool isRemoteMachineLinux() const override;
    // False until a callback is set.
    bool isInputAllowed() const override;

    // Adds the function at the back of the signal's slots; every slot gets every command.
    void setSendKeySignal(KeySlot slot);
    void setInputAllowedCallback(InputAllowedCallback callback);
    InputAllowedCallback inputAllowedCallback() const;

private:
    struct Signal;

    // The partner's platform, or nothing without a session.
    bool PartnerPlatform(int32_t& platform) const;
    void Emit(rdhelper::BCommand& command, int64_t windowNumber);

    const std::weak_ptr<rdshared::CServerClientBase> m_serverClientBase;
    const std::shared_ptr<Signal> m_keySignal;
};

} // namespace rdgui
