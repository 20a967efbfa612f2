// A contact of the contacts list: another account, with the machines it is signed in on as its
// children. Its online state comes from those machines and is never stored.
#pragma once

#include "gui/buddy/CBListItem.h"

namespace rdgui {

// The three account numbers have getters but no setter here, and those getters read them bare. The
// texts are read through the guarded helpers and the access rights are atomics, since setters can
// change both after construction. A new setter for one of the plain numbers would need one of
// those two forms as well.
class BListContact : public CBListItem {
public:
    static constexpr int32_t kStateOffline = 4;

    explicit BListContact(const tBuddyRecord& record, std::pmr::memory_resource* memory = std::pmr::get_default_resource());
    BListContact(const BListContact& other);

    uint32_t GetType() const override { return Contact; }
    std::shared_ptr<CBListItem> Clone(std::weak_ptr<CBListItem> parent, const Filter* filter) const override;
    bool IsOnline() const override;
    void UpdateDisplayName() override;

    void AddMachine(const std::shared_ptr<CBListItem>& machine);
    uint32_t GetAccountID() const { return m_accountId; }
    uint32_t GetAccountType() const { return m_accountType; }
    uint32_t GetAccountFeatures() const { return m_accountFeatures; }
    // Returned by value, so the caller's text stays as it is when SetBuddyLogin runs later.
    std::wstring GetBuddyLogin() const { return GuardedText(m_buddyLogin); }
    void SetBuddyLogin(std::wstring login);
    std::wstring GetContactDisplayName() const { return GuardedText(m_contactDisplayName); }
    void SetDisplayName(std::wstring name);
    std::string GetPictureURL() const { return Guarded(m_pictureURL); }
    void SetPictureURL(std::string url) { SetGuarded(m_pictureURL, std::move(url)); }
    std::wstring GetNote() const { return GuardedText(m_note); }
    void SetNote(std::wstring note) { SetGuarded(m_note, std::move(note)); }
    // Incoming and outgoing rights are two separate atomics: a reader that takes both can get a
    // new value of one with an old value of the other.
    uint32_t GetSmartAccessRightsIncoming() const { return m_smartAccessRightsIncoming.load(); }
    uint32_t GetSmartAccessRightsOutgoing() const { return m_smartAccessRightsOutgoing.load(); }
    void SetSmartAccessRightsIncoming(uint32_t value) { m_smartAccessRightsIncoming = value; }
    void SetSmartAccessRightsOutgoing(uint32_t value) { m_smartAccessRightsOutgoing = value; }

    Children GetMachines() const { return CopyChildren(); }
    // The caller shares ownership of the machine it gets, so the item outlives its removal from
    // the contact for as long as the pointer is held.
    std::shared_ptr<CBListItem> GetMachineByHalvornID(uint32_t halvornId) const;
    // The only machine; with two and `preferOther`, the one that is not this computer.
    std::shared_ptr<CBListItem> GetMachine(bool preferOther) const;
    int32_t GetOnlineState() const;

private:
    uint32_t m_accountId = 0;
    uint32_t m_accountFeatures = 0;
    Text m_buddyLogin;
    uint32_t m_accountType = 0;
    std::string m_pictureURL;
    Text m_contactDisplayName;
    Text m_note;
    std::atomic<uint32_t> m_smartAccessRightsIncoming{0};
    std::atomic<uint32_t> m_smartAccessRightsOutgoing{0};
};

} // namespace rdgui
