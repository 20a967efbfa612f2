#include "gui/support/InstantSupportCase.h"

#include "core/Logging.h"
#include "gui/account/LoginKey.h"

#include <vector>

namespace rdgui {

void InstantSupportCase::Initialize(const std::weak_ptr<CMainWindow>&)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"InstantSupportCase::Initialize");
}

void InstantSupportCase::CreateNewSupportSession()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"InstantSupportCase::CreateNewSupportSession");
}

void InstantSupportCase::LogIntoCustomAccount(const std::shared_ptr<rdguibackend::Account::IAccount>& account,
                                              uint32_t accountId, const rdguibackend::Account::LoginToken& token,
                                              rdguibackend::Account::LoginCallbackPtr callback) const
{
    if (!account)
        return;
    auto key = std::make_shared<rdguibackend::Detail::LoginKey>(true);
    key->SetAccountId(accountId);
    key->SetToken(token);
    key->SetAccountVisibility(kCustomAccountVisibility);
    account->Login(std::move(key), std::move(callback));
}

bool InstantSupportCase::HasFixedSessionCode() const
{
    std::lock_guard lock(m_lock);
    return m_fixedSessionCode;
}

void InstantSupportCase::ResetSession()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"InstantSupportCase::ResetSession");
    {
        std::lock_guard lock(m_lock);
        m_fixedSessionCode = false;
        m_sessionIdentifier = 0;
        m_description.clear();
    }
    Changed();
}

int64_t InstantSupportCase::SessionIdentifier() const
{
    std::lock_guard lock(m_lock);
    return m_sessionIdentifier;
}

std::wstring InstantSupportCase::Name() const
{
    std::lock_guard lock(m_lock);
    return m_name;
}

std::wstring InstantSupportCase::DescriptionText() const
{
    std::lock_guard lock(m_lock);
    return m_description;
}

void InstantSupportCase::SetName(const std::wstring& name)
{
    {
        std::lock_guard lock(m_lock);
        m_name = name;
    }
    // Every setting is reported, the same name too: the window that set it takes its report as
    // its own change coming back.
    Changed();
}

void InstantSupportCase::SetNameAndDescriptionText(const std::wstring& name, const std::wstring& description)
{
    {
        std::lock_guard lock(m_lock);
        m_name = name;
        m_description = description;
    }
    Changed();
}

std::shared_ptr<void> InstantSupportCase::ConnectChanged(std::function<void()> changed)
{
    uint64_t id = 0;
    {
        std::lock_guard lock(m_observers->lock);
        id = ++m_observers->next;
        m_observers->functions.emplace(id, std::move(changed));
    }
    return std::shared_ptr<void>(nullptr, [observers = std::weak_ptr(m_observers), id](void*) {
        if (const auto held = observers.lock()) {
            std::lock_guard lock(held->lock);
            held->functions.erase(id);
        }
    });
}

void InstantSupportCase::Changed()
{
    // Called outside the lock: an observer may read the case or drop its subscription.
    std::vector<std::function<void()>> functions;
    {
        std::lock_guard lock(m_observers->lock);
        for (const auto& [id, function] : m_observers->functions)
            functions.push_back(function);
    }
    for (const auto& function : functions)
        function();
}

} // namespace rdgui
