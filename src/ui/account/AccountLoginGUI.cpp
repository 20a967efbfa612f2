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
    auto answer = [weak = weak_from_this(), toSignIn, answered = std::make_shared<std::atomic<bool>>(false)](
                      int code, bool abort) {
        // A second answer from the dialog would start a second step.
        if (answered->exchange(true))
            return;
        if (toSignIn)
            toSignIn(code, abort);
        if (const auto self = weak.lock())
            self->m_waiting.store(false);
    };
    if (!m_showDialog) {
        RD_LOG(rdhelper::LogLevel::Error, L"AccountLoginGUI: no two-factor dialog, the step is aborted");
        answer(0, true);
        return;
    }
    m_showDialog(std::move(answer));
}

} // namespace rdgui
