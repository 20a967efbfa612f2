// What the interface asks the contacts list about the signed-in account (its ID, picture address,
// e-mail address, whether it is signed in or being upgraded), and the way it has the groups'
// expansion sent to the server. It keeps no list data: each call reads the process's list root
// and answers with the default shown when there is none. The local video widget and the video
// mediator use it.
#pragma once

#include "platform/RDSingleton.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rdhelper {
class IKeyValueObserver;
class KeyValueObservable;
} // namespace rdhelper

namespace rdgui {

class BuddyListInterface : public rdplatform::RDSingleton<BuddyListInterface> {
public:
    static constexpr const wchar_t* kHideOnlineStateKey = L"HideOnlineStateOfRD";

    // Sends the expansion states only while an account is signed in.
    void updateExpandedGroupsOnMaster() const;
    // 0 without a root.
    uint32_t loggedInAccountId() const;
    // Empty (no value) without a root; an account without a picture gives an empty text.
    std::optional<std::string> loggedInAccountPictureURL() const;
    std::optional<std::wstring> loggedInEmail() const;
    bool isLoggedIn() const;
    bool isUpgrading() const;
    bool logSessionToConsole() const { return false; }
    void moveBuddyWithIdToGroupWithId(uint32_t, uint32_t) const {}
    bool isDiscoveryAllowed() const { return m_discoveryAllowed.load(); }
    void setDiscoveryAllowed(bool allowed) { m_discoveryAllowed.store(allowed); }

    // The user defaults' report of a change; only the online-state key is recognised, and what
    // the list should do about it is not decided yet.
    void observeValueForKeyPath(const std::wstring& keyPath, const rdhelper::KeyValueObservable& object);

private:
    friend class rdplatform::RDSingleton<BuddyListInterface>;
    BuddyListInterface();
    ~BuddyListInterface();

    std::atomic<bool> m_discoveryAllowed{false};
    // The user defaults hold their observers weakly.
    std::shared_ptr<rdhelper::IKeyValueObserver> m_observer;
    std::weak_ptr<rdhelper::KeyValueObservable> m_observed;
};

} // namespace rdgui
