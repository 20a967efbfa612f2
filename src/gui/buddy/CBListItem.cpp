#include "gui/buddy/CBListItem.h"

#include "gui/buddy/CBListMachine.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <iterator>
#include <utility>

namespace rdgui {

using rdhelper::UpgradedLock;
using rdhelper::UpgradeLock;
using ReadLock = std::shared_lock<rdhelper::UpgradeMutex>;
using WriteLock = std::unique_lock<rdhelper::UpgradeMutex>;

CBListItem::CBListItem(uint32_t id, std::wstring_view name, bool expandable, std::pmr::memory_resource* memory)
    : m_children(memory), m_expandable(expandable), m_expanded(expandable), m_id(id), m_name(name, memory),
      m_displayName(memory), m_displayNameIsName(true)
{
}

CBListItem::CBListItem(uint32_t id, std::wstring_view name, bool expandable, NoDisplayName,
                       std::pmr::memory_resource* memory)
    : m_children(memory), m_expandable(expandable), m_expanded(expandable), m_id(id), m_name(name, memory),
      m_displayName(memory)
{
}

// A copy has no children and no parent of its own until Clone gives them.
CBListItem::CBListItem(const CBListItem& other)
    : std::enable_shared_from_this<CBListItem>(), m_expandable(other.m_expandable),
      m_expanded(other.m_expanded.load()), m_id(other.m_id)
{
    std::lock_guard lock(other.m_fieldsLock);
    m_name = other.m_name;
    m_displayName = other.m_displayName;
    m_displayNameIsName = other.m_displayNameIsName;
    m_connectionProperties = other.m_connectionProperties;
}

// An item that is being destroyed has no other owner and no reader can reach it any more: its
// children are let go without its own lock.
CBListItem::~CBListItem()
{
    for (const auto& child : m_children) {
        child->Clear();
        child->SetAttached(false);
    }
}

std::wstring CBListItem::GetName() const { return GuardedText(m_name); }

std::wstring CBListItem::GetDisplayName() const
{
    std::lock_guard lock(m_fieldsLock);
    return std::wstring(m_displayNameIsName ? m_name : m_displayName);
}

void CBListItem::StoreDisplayName(std::wstring text)
{
    std::lock_guard lock(m_fieldsLock);
    ShowUnderLock(std::move(text));
}

void CBListItem::UpdateDisplayName()
{
    std::lock_guard lock(m_fieldsLock);
    ShowNameUnderLock();
}

void CBListItem::SetName(std::wstring name)
{
    SetGuarded(m_name, std::move(name));
    UpdateDisplayName();
}

std::shared_ptr<CBListItem> CBListItem::GetParent() const
{
    std::lock_guard lock(m_fieldsLock);
    return m_parent.lock();
}

void CBListItem::SetParent(std::weak_ptr<CBListItem> parent) { SetGuarded(m_parent, std::move(parent)); }

void CBListItem::SetExpanded(bool expanded)
{
    if (m_expandable)
        m_expanded = expanded;
}

tConnectionProperties CBListItem::GetConnectionProperties() const { return Guarded(m_connectionProperties); }

void CBListItem::SetConnectionProperties(const tConnectionProperties& properties)
{
    SetGuarded(m_connectionProperties, properties);
}

bool CBListItem::HasChildren() const
{
    ReadLock lock(m_childrenLock);
    return !m_children.empty();
}

uint32_t CBListItem::GetChildCount() const
{
    ReadLock lock(m_childrenLock);
    return static_cast<uint32_t>(m_children.size());
}

std::shared_ptr<CBListItem> CBListItem::GetChild(uint32_t index) const
{
    ReadLock lock(m_childrenLock);
    return index < m_children.size() ? m_children[index] : nullptr;
}

CBListItem::Children CBListItem::CopyChildren() const
{
    ReadLock lock(m_childrenLock);
    return Children(m_children.begin(), m_children.end());
}

void CBListItem::Clear() { ClearUnderLock(); }

void CBListItem::ClearUnderLock()
{
    UpgradeLock lock(m_childrenLock);
    if (m_children.empty())
        return;
    for (const auto& child : m_children) {
        child->Clear();
        child->SetAttached(false);
    }
    UpgradedLock write(lock);
    // First to last, the order in which they were appended: the children's memory is freed in
    // the order it was taken.
    m_children.clear();
}

void CBListItem::SetAttached(bool attached)
{
    if (m_attached.exchange(attached) != attached && m_liveCount)
        attached ? ++*m_liveCount : --*m_liveCount;
}

bool CBListItem::RemoveChild(uint32_t id, uint32_t type) { return TakeChild(id, type, true); }

bool CBListItem::TakeChild(uint32_t id, uint32_t type, bool clear)
{
    UpgradeLock lock(m_childrenLock);
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if ((*it)->GetID() != id || (*it)->GetType() != type)
            continue;
        if (clear)
            (*it)->Clear();
        (*it)->SetAttached(false);
        UpgradedLock write(lock);
        m_children.erase(it);
        return true;
    }
    return false;
}

uint32_t CBListItem::AppendChild(const std::shared_ptr<CBListItem>& child)
{
    uint32_t count = 0;
    {
        WriteLock lock(m_childrenLock);
        m_children.push_back(child);
        count = static_cast<uint32_t>(m_children.size());
    }
    child->SetParent(weak_from_this());
    if (!child->m_liveCount)
        child->m_liveCount = m_liveCount;
    child->SetAttached(true);
    return count;
}

std::shared_ptr<CBListItem> CBListItem::FindMachine(bool bySession, uint32_t wanted) const
{
    ReadLock lock(m_childrenLock);
    for (const auto& child : m_children) {
        if (child->GetType() == Machine) {
            const auto& machine = static_cast<const CBListMachine&>(*child);
            if ((bySession ? machine.GetSessionID() : machine.GetHalvornID()) == wanted)
                return child;
        } else if (auto found = child->FindMachine(bySession, wanted)) {
            return found;
        }
    }
    return {};
}

std::shared_ptr<CBListItem> CBListItem::FindMachineBySessionID(uint32_t sessionId) const
{
    return FindMachine(true, sessionId);
}

std::shared_ptr<CBListItem> CBListItem::FindMachineByHalvornID(uint32_t halvornId) const
{
    return FindMachine(false, halvornId);
}

uint32_t CBListItem::OwnClientId()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? static_cast<uint32_t>(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession)) : 0;
}

// The standard conversion goes through the wide printf, which is most of a machine's making.
std::wstring CBListItem::DecimalText(uint32_t value)
{
    wchar_t digits[10];
    wchar_t* first = std::end(digits);
    do {
        *--first = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    return std::wstring(first, std::end(digits));
}

bool CBListItem::IsOwnComputer() const
{
    return (GetType() & (Computer | Machine)) != 0 && GetHalvornID() == OwnClientId();
}

void CBListItem::CloneChildrenInto(CBListItem& clone, const Filter* filter) const
{
    WriteLock target(clone.m_childrenLock);
    clone.m_children.clear();
    CloneChildrenIntoNewCopy(clone, filter);
}

void CBListItem::CloneChildrenIntoNewCopy(CBListItem& copy, const Filter* filter) const
{
    const bool takesAll = !filter || !*filter;
    ReadLock source(m_childrenLock);
    if (m_children.empty())
        return;
    const std::weak_ptr<CBListItem> parent = copy.weak_from_this();
    // Room for every child: a filter leaves out few, and a list's groups are long.
    copy.m_children.reserve(m_children.size());
    for (const auto& child : m_children)
        if (takesAll || (*filter)(child))
            copy.m_children.push_back(child->Clone(parent, filter));
}

bool CBListItem::SetConnectionProperty(uint8_t id, int32_t value)
{
    const int index = tConnectionProperties::IndexOf(id);
    if (index < 0)
        return false;
    std::lock_guard lock(m_fieldsLock);
    m_connectionProperties.values[static_cast<size_t>(index)] = value;
    return true;
}

} // namespace rdgui
