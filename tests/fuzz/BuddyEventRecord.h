// What the contacts list's per-type fuzz targets compare: the events one command raised, with the
// IDs their payloads carry, and the tree's shape (every item's kind, ID and parent) before and
// after.
#pragma once

#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListItem.h"
#include "gui/buddy/CBuddyClientAccountCommands.h"
#include "gui/buddy/CBListMachine.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <vector>

namespace rdfuzz {

struct RaisedEvent {
    rdgui::CBuddyClientReceive::eCmd event;
    // The ID the payload names, where it names one: a buddy, group or session ID; for a rights
    // update the previous rights, for an entry list its number of entries.
    uint32_t id = 0;
};

class BuddyEventRecorder {
public:
    void Connect()
    {
        rdgui::s_BuddyCommandReceived.connect([this](rdgui::CBuddyClientReceive::eCmd event, void* payload) {
            events.push_back({event, PayloadId(event, payload)});
        });
    }

    std::size_t Count(rdgui::CBuddyClientReceive::eCmd event) const
    {
        std::size_t n = 0;
        for (const RaisedEvent& e : events)
            n += e.event == event;
        return n;
    }

    // The ID of the first event of that kind; 0 when none came.
    uint32_t IdOf(rdgui::CBuddyClientReceive::eCmd event) const
    {
        for (const RaisedEvent& e : events)
            if (e.event == event)
                return e.id;
        return 0;
    }

    // Whether every event is one of the kinds given.
    bool OnlyOf(std::initializer_list<rdgui::CBuddyClientReceive::eCmd> kinds) const
    {
        for (const RaisedEvent& e : events)
            if (std::find(kinds.begin(), kinds.end(), e.event) == kinds.end())
                return false;
        return true;
    }

    std::vector<RaisedEvent> events;

private:
    static uint32_t PayloadId(rdgui::CBuddyClientReceive::eCmd event, void* payload)
    {
        using R = rdgui::CBuddyClientReceive;
        if (!payload)
            return 0;
        switch (event) {
        case R::eRemoveBuddy:
        case R::eGroupSharedStatus:
        case R::eContactDeleted:
        case R::eComputerDeleted:
            return *static_cast<uint32_t*>(payload);
        case R::eInsertGroup:
            return static_cast<rdgui::tGroupRecord*>(payload)->groupId;
        case R::eAddMachine:
        case R::eRemoveMachine:
            return static_cast<rdgui::tMachineRecord*>(payload)->BuddySessionId;
        case R::eMachineState:
            return static_cast<rdgui::CBListRoot::MachineState*>(payload)->sessionId;
        case R::eMoveBuddy:
            return static_cast<R::MoveRecord*>(payload)->buddyId;
        case R::eRename:
            return static_cast<rdgui::CBListRoot::RenameRecord*>(payload)->id;
        case R::eChangeProperties:
            return static_cast<rdgui::CBListRoot::ItemProperty*>(payload)->buddyId;
        case R::eCompanyRightsUpdate:
            return *static_cast<uint32_t*>(payload);
        case R::eEntryList:
        case R::eEntryList2:
            return uint32_t(static_cast<rdbuddytypes::EntryList*>(payload)->entries.size());
        default:
            return 0;
        }
    }
};

// Kind, ID (a machine's session ID) and the parent's ID, depth first.
using TreeShape = std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>;

inline void AddShape(const rdgui::CBListItem& item, TreeShape& shape)
{
    for (uint32_t i = 0; i < item.GetChildCount(); ++i) {
        const std::shared_ptr<rdgui::CBListItem> child = item.GetChild(i);
        if (!child)
            continue;
        const uint32_t id = child->GetType() == rdgui::CBListItem::Machine
                                ? static_cast<const rdgui::CBListMachine&>(*child).GetSessionID()
                                : child->GetID();
        shape.emplace_back(child->GetType(), id, item.GetID());
        AddShape(*child, shape);
    }
}

inline TreeShape ShapeOf(const rdgui::CBListRoot& root)
{
    TreeShape shape;
    AddShape(root, shape);
    return shape;
}

} // namespace rdfuzz
