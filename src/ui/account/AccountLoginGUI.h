// The interface's side of a sign-in's two-factor step: it hands the dialog an answer function
// that forwards the code, or abort, to the sign-in and then marks the step as answered.
#pragma once

#include "gui/account/AccountTypes.h"

#include <atomic>
#include <functional>
#include <memory>

namespace rdgui {

class AccountLoginGUI : public std::enable_shared_from_this<AccountLoginGUI> {
public:
    // Shows whatever asks the user; calls the answer once.
    using ShowDialog = std::function<void(rdguibackend::Account::TfaAnswer answer)>;

    explicit AccountLoginGUI(ShowDialog showDialog);

    // The handler to give a login key.
    rdguibackend::Account::TfaHandler TfaHandler();
    bool IsWaitingForTfaCode() const { return m_waiting.load(); }

private:
    void OnTfaRequest(rdguibackend::Account::TfaAnswer toSignIn);

    ShowDialog m_showDialog;
    std::atomic<bool> m_waiting{false};
};

} // namespace rdgui
