// Holds the system's own hot keys off while the remote screen has the keyboard, so that they reach
// the partner. The view controller activates and deactivates it; the platform's hot-key mode
// (HotKeyModeService, registered by the interface at start-up; tests register fakes) does the work.
// Main thread only.
#pragma once

#include <memory>

namespace rdgui {

class HotKeyModeService {
public:
    // The previous hot-key mode; handing it back restores that mode.
    using Token = std::shared_ptr<void>;

    virtual ~HotKeyModeService() = default;
    // Disables every system hot key for this process; null when that is not possible now.
    virtual Token PushAllDisabled() = 0;
    virtual void Pop(const Token& token) = 0;
    // Whether the process may take the keyboard from the system.
    virtual bool IsProcessTrusted() const = 0;
    // Asks the user, later and on the main thread, to trust the process.
    virtual void RequestTrustPrompt() = 0;

    static void Register(std::shared_ptr<HotKeyModeService> service);
    static std::shared_ptr<HotKeyModeService> Get();
};

class HotKeyManager {
public:
    static std::shared_ptr<HotKeyManager> Create();
    ~HotKeyManager();

    bool IsProcessTrusted() const;
    // True while hot keys are held off. Untrusted, it asks for trust when showDialog is set.
    bool TryActivatingAndShowDialog(bool showDialog);
    void TryDeactivating();
    const HotKeyModeService::Token& DefaultHotKeyMode() const { return m_defaultHotKeyMode; }

private:
    HotKeyManager() = default;

    std::shared_ptr<HotKeyModeService> m_service;
    // The mode before activation; null while inactive.
    HotKeyModeService::Token m_defaultHotKeyMode;
};

} // namespace rdgui
