/*
 * Builds the account and its root, keeps the root in one process-wide pointer guarded by g_lock,
 * and takes both down again. Creation installs the key storage, makes the account, then the root
 * that owns it, and publishes the root last, so readers find either no root or a finished one.
 * Readers get a shared pointer, which keeps the root alive beyond the lock.
 */
#include "ui/sessionwidgets/BackendRoot.h"

#include "core/Logging.h"
#include "gui/account/Account.h"
#include "gui/account/LoginKeyStorageSettings.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/kit/MainThreadDispatcher.h"

#include <mutex>

namespace rdviewmodel {

namespace backendroot {
namespace {

std::mutex g_lock;
std::shared_ptr<Detail::BackendRoot> g_root;

std::shared_ptr<Detail::BackendRoot> Root()
{
    std::lock_guard lock(g_lock);
    return g_root;
}

} // namespace
} // namespace backendroot

Detail::BackendRoot::BackendRoot(std::shared_ptr<rdguibackend::Detail::Account> account)
    : m_account(std::move(account))
{
}

Detail::BackendRoot::~BackendRoot() = default;

std::shared_ptr<rdguibackend::Detail::IAccountBackend> Detail::BackendRoot::GetAccount() const { return m_account; }

void CreateBackendRoot()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CreateBackendRoot");
    // The account's first automatic sign-in reads the stored secret through it.
    rdguibackend::SetLoginKeyStorage(std::make_shared<rdguibackend::Detail::LoginKeyStorageSettings>());
    const auto dispatcher = rdgui::MainThreadDispatcher::GetInstance();
    auto account = rdguibackend::Detail::Account::Create(dispatcher, dispatcher, rdgui::ListRootInstance.Get());
    auto root = std::make_shared<Detail::BackendRoot>(account);
    account->SetSessionClient(root);
    // Taken after the account is set up, so that GetBackendRoot and GetAccount can be called
    // during the set-up without blocking on this non-recursive mutex.
    std::lock_guard lock(backendroot::g_lock);
    backendroot::g_root = std::move(root);
}

void DestroyBackendRoot()
{
    std::shared_ptr<Detail::BackendRoot> root;
    {
        std::lock_guard lock(backendroot::g_lock);
        // Emptied first and disconnected after the lock is released: code reached from
        // DisconnectAll can call GetAccount, which then returns null instead of waiting for the
        // lock. The local pointer keeps the account alive until the disconnect is done.
        root = std::move(backendroot::g_root);
    }
    if (root && root->GetAccount())
        root->GetAccount()->DisconnectAll();
}

std::shared_ptr<Detail::BackendRoot> GetBackendRoot()
{
    return backendroot::Root();
}

std::shared_ptr<rdguibackend::Detail::IAccountBackend> GetAccount()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"GetAccount");
    const auto root = backendroot::Root();
    return root ? root->GetAccount() : nullptr;
}

} // namespace rdviewmodel
