/*
 * Signs the user in and out through the account wrapper's account and shows the boxes that some
 * outcomes need. A key has to be made or set first, since login uses the one it finds. The outcome
 * comes back through callbacks that hold the sign-in object weakly, show a box where one is due
 * and then call the function set for it. The registered two-factor dialog is shared by the sign-in
 * objects and has a lock of its own.
 */
#include "ui/account/AccountLogin.h"

#include "core/Logging.h"
#include "gui/account/IAccount.h"
#include "core/OpenURL.h"
#include "gui/account/LoginKey.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/IMessageBox.h"
#include "ui/account/AccountLoginKeyWrapper.h"
#include "ui/account/AccountWrapper.h"
#include "ui/account/ConsoleUrlPrefix.h"
#include "ui/kit/IDialogViews.h"
#include "ui/kit/ShowOkMessageBox.h"

#include <boost/format.hpp>

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_dialogLock;
AccountLoginGUI::ShowDialog g_dialog;

AccountLoginGUI::ShowDialog RegisteredDialog()
{
    // Returns a copy, so that the lock is not held while the dialog runs.
    std::lock_guard lock(g_dialogLock);
    return g_dialog;
}

void OpenValidationPage()
{
    const std::wstring address = ValidationURL();
    if (address.empty() || !rdhelper::OpenURLText(address))
        RD_LOG(rdhelper::LogLevel::Error, L"AccountLogin: the validation page could not be opened");
}

// Not modal: the sign-in's hooks run at once, and the process's box handler keeps the box alive.
void ShowValidationBox(const std::wstring& title, const std::wstring& message, const wchar_t* otherButton)
{
    // Without registered views there is no box, and the sign-in goes on without it.
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    const std::shared_ptr<rdshared::IMessageBox> box = views ? views->CreateMessageBox() : nullptr;
    if (!box)
        return;
    box->SetTitle(title);
    box->SetMessage(message);
    box->SetDefaultButton(GetLocalizedWString(L"IDS_RESEND_VALIDATION_MAIL"), &OpenValidationPage, 0);
    box->SetAlternateButton(GetLocalizedWString(otherButton), {}, 0);
    box->Show();
    if (const auto handler = MessageBoxHandlerInstance.Get())
        handler->AddMessageBox(box);
}

void ShowValidationReminder(int32_t count)
{
    std::wstring message;
    try {
        // The localized text has to take two arguments, the count and the button's title.
        // boost::format throws on a text that does not; the reminder is then logged and dropped,
        // so that the exception does not leave the success callback before the success function is
        // called.
        message = boost::str(boost::wformat(GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_33")) % count %
                             GetLocalizedWString(L"IDS_RESEND_VALIDATION_MAIL"));
    } catch (const boost::io::format_error& error) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"AccountLogin: bad reminder text %1%") % error.what());
        return;
    }
    ShowValidationBox(GetLocalizedWString(L"IDS_BUDDY_INFO_TITLE"), message, L"IDS_BUTTON_IGNORE");
}

void ShowLoginError(const rdguibackend::ErrorCode& error)
{
    // Errors of other kinds come from this side (no link, time-out) and are the caller's to show.
    if (!AccountLogin::ShowsBoxFor(error))
        return;
    // Code 34 gets its box even with an empty message, because that box carries the button for a
    // new validation e-mail. An error of category 2 with code 5 and a message gets the plain OK
    // box; one of category 1 has already returned above.
    if (error.code == AccountLogin::kNotValidatedCode)
        ShowValidationBox(GetLocalizedWString(L"IDS_BUDDY_ERROR_TITLE"), error.message, L"IDS_BUTTON_CLOSE");
    else if (!error.message.empty())
        ShowOkMessageBox(MessageBoxHandlerInstance.Get(), error.message, GetLocalizedWString(L"IDS_ERROR"));
}

} // namespace

std::wstring ValidationURL()
{
    const std::wstring console = GetConsoleURL();
    if (console.empty())
        return {};
    // Nothing is put between the address and the page name, so the console address has to end in a
    // slash.
    return console + L"validation.aspx" + L"?lng=" + GetLocalizedWString(L"IDS_LNG");
}

void AccountLogin::SetTfaDialog(AccountLoginGUI::ShowDialog dialog)
{
    std::lock_guard lock(g_dialogLock);
    g_dialog = std::move(dialog);
}

// The dialog is copied here: one registered later reaches only sign-in objects made after it.
AccountLogin::AccountLogin() : m_gui(std::make_shared<AccountLoginGUI>(RegisteredDialog())) {}

AccountLogin::~AccountLogin() = default;

void AccountLogin::createLoginKey(bool transient)
{
    auto key = std::make_shared<rdguibackend::Detail::LoginKey>(transient);
    // The handler holds m_gui weakly: a two-factor request that comes after this object is gone is
    // answered with abort.
    key->SetTfaHandler(m_gui->TfaHandler());
    key->SetAccountVisibility(kVisibility);
    RD_LOG(rdhelper::LogLevel::Info, kVisibleLine);
    m_key = std::make_shared<AccountLoginKeyWrapper>(std::move(key));
}

void AccountLogin::setAutoLoginEnabled(bool enabled)
{
    if (m_key)
        m_key->setAutoLoginEnabled(enabled);
}

bool AccountLogin::login()
{
    // Checked before anything is started, since false tells the caller that neither callback will
    // follow.
    if (!m_account || !m_account->GetAccount() || !m_key || !m_key->loginKey())
        return false;
    // This needs an object owned by a shared_ptr; for any other the weak pointer is empty and both
    // outcomes are dropped.
    const std::weak_ptr<AccountLogin> weak = weak_from_this();
    auto callback = std::make_shared<rdguibackend::Account::LoginCallback>(
        [weak](std::shared_ptr<rdguibackend::Account::LoginResult> result) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (result && result->validationValue > 0)
                ShowValidationReminder(result->validationValue);
            // self keeps the object alive to the end of the lambda, even if the success function
            // lets go of it.
            if (self->m_success)
                self->m_success();
        },
        [weak](const rdguibackend::ErrorCode& error) {
            const auto self = weak.lock();
            if (!self)
                return;
            ShowLoginError(error);
            if (self->m_failure)
                self->m_failure(error);
        });
    m_account->GetAccount()->Login(m_key->loginKey(), std::move(callback));
    return true;
}

void AccountLogin::logout()
{
    if (!m_account || !m_account->GetAccount())
        return;
    const std::weak_ptr<AccountLogin> weak = weak_from_this();
    auto callback = std::make_shared<rdguibackend::ResultAndErrorCallback<rdguibackend::Success>>(
        [weak](rdguibackend::Success) {
            if (const auto self = weak.lock(); self && self->m_logoutSuccess)
                self->m_logoutSuccess();
        },
        [weak](const rdguibackend::ErrorCode& error) {
            const auto self = weak.lock();
            if (!self)
                return;
            // Unlike a failed sign-in, a failed sign-out asks for the box whatever the error's
            // category.
            ShowOkMessageBox(MessageBoxHandlerInstance.Get(), error.message, GetLocalizedWString(L"IDS_ERROR"));
            if (self->m_logoutFailure)
                self->m_logoutFailure(error);
        });
    m_account->GetAccount()->Logout(true, std::move(callback));
}

} // namespace rdgui
