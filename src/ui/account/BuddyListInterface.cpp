#include "ui/account/BuddyListInterface.h"

#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "settings/KeyValueObservable.h"
#include "settings/RDUserDefaults.h"

namespace rdgui {

namespace buddylistinterface {

class HideOnlineStateObserver : public rdhelper::IKeyValueObserver {
public:
    explicit HideOnlineStateObserver(BuddyListInterface& owner) : m_owner(owner) {}
    void ObserveValueForKeyPath(const std::wstring& keyPath, const rdhelper::KeyValueObservable& object) override
    {
        m_owner.observeValueForKeyPath(keyPath, object);
    }

private:
    BuddyListInterface& m_owner;
};

} // namespace buddylistinterface

BuddyListInterface::BuddyListInterface()
    : m_observer(std::make_shared<buddylistinterface::HideOnlineStateObserver>(*this))
{
    if (const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults()) {
        defaults->addObserver(m_observer, kHideOnlineStateKey);
        m_observed = defaults;
    }
}

BuddyListInterface::~BuddyListInterface()
{
    if (const auto observed = m_observed.lock())
        observed->removeObserver(m_observer.get(), kHideOnlineStateKey);
}

// Only the online-state key is observed; the list has nothing to change for it yet.
void BuddyListInterface::observeValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable&) {}

void BuddyListInterface::updateExpandedGroupsOnMaster() const
{
    if (const auto root = ListRootInstance.Get(); root && IsAccountLoggedIn())
        root->UpdateExpandedGroupsOnMaster();
}

uint32_t BuddyListInterface::loggedInAccountId() const
{
    const auto root = ListRootInstance.Get();
    return root ? root->GetLoggedInAccountID() : 0;
}

std::optional<std::string> BuddyListInterface::loggedInAccountPictureURL() const
{
    const auto root = ListRootInstance.Get();
    if (!root)
        return std::nullopt;
    return root->GetAccountPictureURL();
}

std::optional<std::wstring> BuddyListInterface::loggedInEmail() const
{
    const auto root = ListRootInstance.Get();
    if (!root)
        return std::nullopt;
    return root->GetAccountData().eMailAccount;
}

bool BuddyListInterface::isLoggedIn() const { return ListRootInstance.Get() && IsAccountLoggedIn(); }

bool BuddyListInterface::isUpgrading() const
{
    const auto root = ListRootInstance.Get();
    return root && root->IsUpgrading();
}

} // namespace rdgui
