#include "ui/account/AccountLoginGUI.h"

#include "core/Logging.h"

namespace rdgui {

AccountLoginGUI::AccountLoginGUI(ShowDialog showDialog) : m_showDialog(std::move(showDialog)) {}

rdguibackend::Account::TfaHandler AccountLoginGUI::TfaHandler()
{
    return [weak = weak_from_this()](rdguibackend::Account::TfaAnswer toSignIn) {
        if (const auto self = weak.lock())
            self->OnTfaRequest(std::move(toSignIn));
        else if (toSignIn)
            toSignIn(0, true);
    };
}

void AccountLoginGUI::OnTfaRequest(rdguibackend::Account::TfaAnswer toSignIn)
{
    m_waiting.store(true);
    const std::weak_ptr<AccountLoginGUI> weak = weak_from_this();
    const auto forward = [weak, toSignIn](int code, bool abort) {
        if (toSignIn)
            toSignIn(code, abort);
        if (const auto self = weak.lock())
            self->m_waiting.store(false);
    };
    // Shared by every copy of the answer; the last copy to go unanswered (a window dropped before
    // it showed, the loop ended) answers abort, so that no sign-in waits for a code nobody asks.
    const std::shared_ptr<std::atomic<bool>> answered(new std::atomic<bool>(false), [forward](std::atomic<bool>* flag) {
        if (!flag->exchange(true))
            forward(0, true);
        delete flag;
    });
    auto answer = [forward, answered](int code, bool abort) {
        // A second answer from the dialog would start a second step.
        if (answered->exchange(true))
            return;
        forward(code, abort);
    };
    if (!m_showDialog) {
        RD_LOG(rdhelper::LogLevel::Error, L"AccountLoginGUI: no two-factor dialog, the step is aborted");
        answer(0, true);
        return;
    }
    m_showDialog(std::move(answer));
}

} // namespace rdgui
