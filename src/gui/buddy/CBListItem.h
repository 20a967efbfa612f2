// The base of every item of the contacts list (root, group, contact, computer, machine): its
// identity, names, children under a reader-writer lock and the block of connection properties.
// Items are always owned by shared pointers; the list is read from any thread and changed from
// the main thread. Locks are taken from parent to child. Texts, byte fields, the connection
// properties and the parent link are guarded by the item's field lock and handed out as copies;
// numbers and flags that change after the item joins the tree are atomic. The texts and the
// children's vector take their memory from the resource the item was made with: the list's arena
// for the items the root makes (CBListArena.h), the default one for the rest and for every copy.
#pragma once

#include "gui/buddy/BuddyListRecords.h"

#include "core/UpgradeMutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rdgui {

class CBListItem : public std::enable_shared_from_this<CBListItem> {
public:
    enum ItemType : uint32_t { Root = 1, Group = 2, Contact = 4, Computer = 8, Machine = 16, Base = 1024 };
    using Filter = std::function<bool(const std::shared_ptr<CBListItem>&)>;
    using Children = std::vector<std::shared_ptr<CBListItem>>;

    CBListItem(uint32_t id, std::wstring_view name, bool expandable,
               std::pmr::memory_resource* memory = std::pmr::get_default_resource());
    CBListItem(const CBListItem& other);
    CBListItem& operator=(const CBListItem&) = delete;
    virtual ~CBListItem();

    // Removes the first child of that ID and type, with its own children.
    virtual bool RemoveChild(uint32_t id, uint32_t type);
    virtual uint32_t GetHalvornID() const { return 0; }
    virtual uint32_t GetType() const { return Base; }
    // A new tree below a copy of this item; `filter` (null takes all) is asked for every child.
    virtual std::shared_ptr<CBListItem> Clone(std::weak_ptr<CBListItem> parent, const Filter* filter) const = 0;
    virtual uint32_t GetSupportedFeatures() const { return 0; }
    virtual uint32_t GetSupportedFeatures2() const { return 0; }
    virtual int32_t GetSpareValue() const { return 0; }
    virtual bool IsOnline() const { return false; }
    virtual void UpdateDisplayName();

    uint32_t GetID() const { return m_id; }
    std::wstring GetName() const;
    std::wstring GetDisplayName() const;
    void SetName(std::wstring name);
    std::shared_ptr<CBListItem> GetParent() const;
    void SetParent(std::weak_ptr<CBListItem> parent);
    bool IsExpanded() const { return m_expanded.load(); }
    void SetExpanded(bool expanded);
    bool HasChildren() const;
    uint32_t GetChildCount() const;
    std::shared_ptr<CBListItem> GetChild(uint32_t index) const;
    // Removes every descendant; the removed children keep their parent links.
    void Clear();
    std::shared_ptr<CBListItem> FindMachineBySessionID(uint32_t sessionId) const;
    std::shared_ptr<CBListItem> FindMachineByHalvornID(uint32_t halvornId) const;
    // A computer or machine whose ID is this computer's own ("ClientIdOfSession").
    bool IsOwnComputer() const;
    void CloneChildrenInto(CBListItem& clone, const Filter* filter) const;

    tConnectionProperties GetConnectionProperties() const;
    void SetConnectionProperties(const tConnectionProperties& properties);
    // False for an ID outside the block.
    bool SetConnectionProperty(uint8_t id, int32_t value);

    // This computer's own ID, from the client settings; 0 without them.
    static uint32_t OwnClientId();
    // The decimal digits of an ID, without separators.
    static std::wstring DecimalText(uint32_t value);

    // True while the item is a child of another; a removed item and a copy are not.
    bool IsAttached() const { return m_attached.load(); }

protected:
    template <class Item>
    friend std::shared_ptr<CBListItem> FinishClone(std::shared_ptr<Item> copy, const CBListItem& source,
                                                   std::weak_ptr<CBListItem> parent, const Filter* filter);
    template <class Item>
    friend std::shared_ptr<CBListItem> FinishLeafClone(std::shared_ptr<Item> copy, std::weak_ptr<CBListItem> parent);
    // CloneChildrenInto for a copy that no other thread can reach yet, which needs no lock of its own.
    void CloneChildrenIntoNewCopy(CBListItem& copy, const Filter* filter) const;

    // For an item whose constructor makes its display name itself.
    struct NoDisplayName {};
    CBListItem(uint32_t id, std::wstring_view name, bool expandable, NoDisplayName, std::pmr::memory_resource* memory);

    // The item's texts are kept in the resource it was made with.
    using Text = std::pmr::wstring;
    std::pmr::memory_resource* Memory() const { return m_children.get_allocator().resource(); }

    // Appends under the exclusive lock and makes this item the child's parent; the number of
    // children just after.
    uint32_t AppendChild(const std::shared_ptr<CBListItem>& child);
    // Takes the first child of that ID and type out; `clear` also empties the child.
    bool TakeChild(uint32_t id, uint32_t type, bool clear);
    // The children lock is held shared while `visit` runs; it stops at the first true.
    template <class Visit>
    std::shared_ptr<CBListItem> FindChild(Visit&& visit) const
    {
        std::shared_lock lock(m_childrenLock);
        for (const auto& child : m_children)
            if (visit(child))
                return child;
        return {};
    }
    Children CopyChildren() const;
    std::shared_ptr<CBListItem> FindMachine(bool bySession, uint32_t wanted) const;
    void ClearUnderLock();
    // Keeps the count of attached items of the tree up to date.
    void SetAttached(bool attached);
    void StoreDisplayName(std::wstring text);
    // Under the field lock: the display name is the name itself, or a text of its own.
    void ShowNameUnderLock()
    {
        m_displayNameIsName = true;
        Text(Memory()).swap(m_displayName);
    }
    void ShowUnderLock(std::wstring_view text)
    {
        m_displayNameIsName = false;
        m_displayName.assign(text);
    }
    // A copy of a field under the field lock; a writer sets it under the lock too.
    template <class Field>
    Field Guarded(const Field& field) const
    {
        std::lock_guard lock(m_fieldsLock);
        return field;
    }
    // A text handed out in the callers' own type.
    std::wstring GuardedText(const Text& field) const
    {
        std::lock_guard lock(m_fieldsLock);
        return std::wstring(field);
    }
    template <class Field, class Value>
    void SetGuarded(Field& field, Value&& value)
    {
        std::lock_guard lock(m_fieldsLock);
        field = std::forward<Value>(value);
    }

    mutable rdhelper::UpgradeMutex m_childrenLock;
    std::pmr::vector<std::shared_ptr<CBListItem>> m_children;
    // No other lock is taken while it is held.
    mutable std::mutex m_fieldsLock;
    std::weak_ptr<CBListItem> m_parent;
    bool m_expandable = false;
    std::atomic<bool> m_expanded{false};
    uint32_t m_id = 0;
    Text m_name;
    Text m_displayName;  // empty while m_displayNameIsName
    // Most items show their name: kept once, not as a second copy (an allocation per item).
    bool m_displayNameIsName = false;
    tConnectionProperties m_connectionProperties;
    // The number of attached items below the tree's root, shared by every item of that tree; set
    // by the root and handed to each child that is appended.
    std::shared_ptr<std::atomic<uint32_t>> m_liveCount;
    std::atomic<bool> m_attached{false};
};

// Finishes a clone of an item: owned, expanded where it can be, under its parent, with the
// filtered children copied. The copy is new and not yet handed out.
template <class Item>
std::shared_ptr<CBListItem> FinishClone(std::shared_ptr<Item> copy, const CBListItem& source,
                                        std::weak_ptr<CBListItem> parent, const CBListItem::Filter* filter)
{
    CBListItem& item = *copy;
    item.SetExpanded(true);
    item.m_parent = std::move(parent);
    source.CloneChildrenIntoNewCopy(item, filter);
    return copy;
}

// The same for the kinds that never hold children (computers and machines: nothing appends to
// them), which skips the source's children lock.
template <class Item>
std::shared_ptr<CBListItem> FinishLeafClone(std::shared_ptr<Item> copy, std::weak_ptr<CBListItem> parent)
{
    CBListItem& item = *copy;
    item.SetExpanded(true);
    item.m_parent = std::move(parent);
    return copy;
}

} // namespace rdgui
