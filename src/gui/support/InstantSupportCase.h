// The process's instant-support case. Until instant support is built it asks for no session and
// only logs that it was connected to the main window logic.
#pragma once

#include <memory>

namespace rdgui {

class CMainWindow;

class InstantSupportCase {
public:
    // Connects the case to the main window logic and starts its work.
    void Initialize(const std::weak_ptr<CMainWindow>& mainWindow);
    // Asks for a new dynamic support session.
    void CreateNewSupportSession();
    // True when the session code came with the application bundle, not on request.
    bool HasFixedSessionCode() const { return m_fixedSessionCode; }
    // Forgets the session and its code.
    void ResetSession();

private:
    bool m_fixedSessionCode = false;
};

} // namespace rdgui
