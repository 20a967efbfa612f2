#include "ui/account/AccountLogin.h"

#include "core/Logging.h"
#include "gui/account/IAccount.h"
#include "gui/account/LoginKey.h"
#include "ui/account/AccountLoginKeyWrapper.h"
#include "ui/account/AccountWrapper.h"

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_dialogLock;
AccountLoginGUI::ShowDialog g_dialog;

AccountLoginGUI::ShowDialog RegisteredDialog()
{
    std::lock_guard lock(g_dialogLock);
    return g_dialog;
}

} // namespace

void AccountLogin::SetTfaDialog(AccountLoginGUI::ShowDialog dialog)
{
    std::lock_guard lock(g_dialogLock);
    g_dialog = std::move(dialog);
}

AccountLogin::AccountLogin() : m_gui(std::make_shared<AccountLoginGUI>(RegisteredDialog())) {}

AccountLogin::~AccountLogin() = default;

void AccountLogin::createLoginKey(bool transient)
{
    auto key = std::make_shared<rdguibackend::Detail::LoginKey>(transient);
    key->SetTfaHandler(m_gui->TfaHandler());
    key->SetAccountVisibility(kVisibility);
    RD_LOG(rdhelper::LogLevel::Info, kVisibleLine);
    m_key = std::make_shared<AccountLoginKeyWrapper>(std::move(key));
}

bool AccountLogin::login()
{
    if (!m_account || !m_account->GetAccount() || !m_key || !m_key->loginKey())
        return false;
    const std::weak_ptr<AccountLogin> weak = weak_from_this();
    auto callback = std::make_shared<rdguibackend::Account::LoginCallback>(
        [weak](std::shared_ptr<rdguibackend::Account::LoginResult>) {
            if (const auto self = weak.lock(); self && self->m_success)
                self->m_success();
        },
        [weak](const rdguibackend::ErrorCode& error) {
            if (const auto self = weak.lock(); self && self->m_failure)
                self->m_failure(error);
        });
    m_account->GetAccount()->Login(m_key->loginKey(), std::move(callback));
    return true;
}

void AccountLogin::logout()
{
    if (m_account)
        m_account->logout(false);
}

} // namespace rdgui
