// A group of the contacts list: its contacts and computers, its stored expand state and its
// sharing fields as the account server sent them.
#pragma once

#include "gui/buddy/CBListItem.h"

namespace rdgui {

class CBListGroup : public CBListItem {
public:
    explicit CBListGroup(const tGroupRecord& record, std::pmr::memory_resource* memory = std::pmr::get_default_resource());
    CBListGroup(const CBListGroup& other);

    uint32_t GetType() const override { return Group; }
    std::shared_ptr<CBListItem> Clone(std::weak_ptr<CBListItem> parent, const Filter* filter) const override;

    // Expands the group on its first child unless the server stored a state.
    void AddChild(const std::shared_ptr<CBListItem>& child);
    // Takes the buddy out without emptying it (a move to another group).
    bool DetachChild(uint32_t id, uint32_t type);
    std::shared_ptr<CBListItem> FindBuddy(uint32_t buddyId) const;
    std::shared_ptr<CBListItem> FindContactByAccountID(uint32_t accountId) const;
    std::shared_ptr<CBListItem> FindContactByMachineHalvornID(uint32_t halvornId) const;
    std::shared_ptr<CBListItem> FindComputerByHalvornID(uint32_t halvornId) const;
    // Marks the computers this user connected to before and tells the account server.
    void UpdateHadConnectionFlags();

    // 0 none stored, 1 expanded, 2 collapsed.
    void SetMasterExpandState(int32_t state);
    int32_t GetMasterExpandState() const { return m_masterExpandState.load(); }
    bool IsExpandStateChanged() const;
    bool IsShared() const { return m_isShared.load(); }
    void SetShared(bool shared);
    bool GetFlag80() const { return m_flag80; }
    int32_t GetSharedGroupPermission() const { return m_sharedGroupPermission.load(); }
    void SetSharedGroupPermission(int32_t permission) { m_sharedGroupPermission = permission; }
    int32_t GetValue81() const { return m_value81; }
    const std::wstring& GetText82() const { return m_text82; }
    int32_t GetValue111() const { return m_value111; }
    int32_t GetValue112() const { return m_value112; }

private:
    std::atomic<int32_t> m_masterExpandState{0};
    std::atomic<bool> m_isShared{false};
    bool m_flag80 = false;
    int32_t m_value81 = 0;
    std::atomic<int32_t> m_sharedGroupPermission{0};
    std::wstring m_text82;
    int32_t m_value111 = 0;
    int32_t m_value112 = 0;
};

} // namespace rdgui
