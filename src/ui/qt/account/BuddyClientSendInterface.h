// The interface's way to the contacts list's requests: each method turns the interface's values
// (Qt texts, check-box states) into the back end's and makes one request. The request numbers
// stay in the back end, whose answers come back as the receiver's notifications. Main thread only.
#pragma once

#include "platform/RDSingleton.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace rdgui {

class CBListItem;

class BuddyClientSendInterface : public rdplatform::RDSingleton<BuddyClientSendInterface> {
public:
    // What an enabled incoming smart access is sent as; a disabled one is 0.
    static constexpr uint32_t kSmartAccessEnabled = 6;

    void clearMachineBlackList() const;
    void requestChangeNoteOfBuddyWithId(uint32_t buddyId, const QString& newNote) const;
    // Returns the value sent.
    uint32_t requestChangeSmartAccessInOfBuddyWithId(uint32_t buddyId, bool newSmartAccessIn) const;
    void requestChangeOfPasswordOfBuddyWithId(uint32_t buddyId, const QString& newPassword) const;
    void requestRenameOfBuddyWithId(uint32_t buddyId, const QString& newName) const;
    void requestSetHadConnectionOfBuddyWithId(uint32_t buddyId, bool hadConnection) const;
    void requestAddGroupWithName(const QString& name) const;
    // A computer (Halvorn ID not 0) or a contact (account name). With group ID 0 a group name
    // names the group, which the server makes when it has none of that name.
    void requestAddBuddyWithHalvornId(uint32_t halvornId, uint32_t groupId, const QString& groupName,
                                      const QString& accountName, const QString& alias, const QString& password,
                                      const QString& note, uint32_t smartAccess) const;
    // Only a computer is woken, and only while the list exists.
    void wakeOnLan(const std::shared_ptr<CBListItem>& item) const;
    // Any wrapper of a list item that hands out its item.
    template <class Wrapper>
        requires requires(const Wrapper& wrapper) { wrapper.wrappedItemPtr(); }
    void wakeOnLan(const Wrapper& wrapper) const
    {
        wakeOnLan(std::shared_ptr<CBListItem>(wrapper.wrappedItemPtr()));
    }

private:
    friend class rdplatform::RDSingleton<BuddyClientSendInterface>;
    BuddyClientSendInterface() = default;
};

} // namespace rdgui
