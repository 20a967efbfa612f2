// The server's changes of single list items through the receiver's dispatch, over the same small
// tree: the first byte picks the change's type from the table below, the second whether the
// account uses group keys, the rest is the serialised command. Beside not crashing, each type
// keeps its promise: a removal, a rename, a property or state change leaves the tree's shape as
// it was and raises only its own events for the IDs it was given (an empty parameter counts as
// absent); a rename that is reported took; a move that is reported put the buddy where asked; a
// group addition is always reported once; a clearing leaves nothing; nothing is sent to the
// server.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListMachine.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/GuiSingletons.h"
#include "BuddyEventRecord.h"
#include "BuddyListFuzzSetup.h"
#include "../support/FakeInterProcess.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace buddylistchangesfuzz {
namespace {

using R = rdgui::CBuddyClientReceive;

constexpr uint8_t kTypes[] = {7, 9, 10, 112, 11, 12, 13, 19, 25, 33, 70, 86, 87, 93};

rdfuzz::BuddyEventRecorder g_recorder;
int g_blocked = 0;

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

uint32_t U32(const rdhelper::BCommand& command, uint8_t id) { return command.GetParamU32(id).value; }

// The IDs each reported event names are those of the command.
bool EventsName(R::eCmd event, uint32_t id)
{
    for (const rdfuzz::RaisedEvent& e : g_recorder.events)
        if (e.event == event && e.id != id)
            return false;
    return true;
}

void CheckChange(uint8_t type, const rdhelper::BCommand& command, const rdgui::CBListRoot& root,
                 const rdfuzz::TreeShape& before)
{
    const rdfuzz::TreeShape after = rdfuzz::ShapeOf(root);
    const bool sameShape = after == before;
    const uint32_t buddyId = U32(command, 18);
    const uint32_t groupId = U32(command, 17);
    switch (type) {
    case 7:
        // Only reported: the listeners take the buddy out.
        Check(sameShape && !g_recorder.events.empty() && g_recorder.events[0].event == R::eRemoveBuddy &&
              g_recorder.Count(R::eRemoveBuddy) == 1 && EventsName(R::eRemoveBuddy, buddyId));
        Check(g_recorder.OnlyOf({R::eRemoveBuddy, R::eContactDeleted, R::eComputerDeleted}));
        return;
    case 9: {
        Check(after.size() >= before.size() && after.size() <= before.size() + 1);
        const bool computer = U32(command, 24) == 0;
        if (computer || U32(command, 25) == 1)
            Check(sameShape);
        if (computer)
            Check(g_recorder.OnlyOf({R::eState}) && g_recorder.Count(R::eState) <= 1);
        else if (U32(command, 25) == 1)
            Check(g_recorder.Count(R::eRemoveMachine) == 1 && g_recorder.OnlyOf({R::eRemoveMachine}));
        else
            Check(g_recorder.OnlyOf({R::eAddMachine}) && g_recorder.Count(R::eAddMachine) == (sameShape ? 0u : 1u) &&
                  (sameShape || root.FindMachineBySessionID(U32(command, 26))));
        Check(EventsName(R::eAddMachine, U32(command, 26)) && EventsName(R::eRemoveMachine, U32(command, 26)));
        return;
    }
    case 10:
    case 112:
        Check(g_recorder.Count(R::eInsertGroup) == 1 && g_recorder.OnlyOf({R::eInsertGroup}) &&
              EventsName(R::eInsertGroup, groupId));
        // A new group comes after every item there was.
        Check(after.size() - before.size() <= 1 && std::equal(before.begin(), before.end(), after.begin()));
        return;
    case 11:
        Check(after.size() == before.size() && g_recorder.OnlyOf({R::eMoveBuddy}) &&
              g_recorder.Count(R::eMoveBuddy) <= 1);
        if (g_recorder.Count(R::eMoveBuddy))
            Check(EventsName(R::eMoveBuddy, buddyId) && root.GetGroupIDByBuddyID(buddyId) == groupId);
        else
            Check(sameShape);
        return;
    case 12:
    case 13: {
        Check(sameShape && g_recorder.OnlyOf({R::eRename}) && g_recorder.Count(R::eRename) <= 1);
        if (!g_recorder.Count(R::eRename))
            return;
        const bool group = type == 12;
        const uint32_t id = group ? groupId : buddyId;
        const std::wstring name = command.GetParamString(group ? 10 : 9).value;
        const std::shared_ptr<rdgui::CBListItem> item =
            group ? std::shared_ptr<rdgui::CBListItem>(root.FindGroup(id)) : root.FindBuddy(id);
        Check(EventsName(R::eRename, id) && item && item->GetName() == name);
        return;
    }
    case 19:
        Check(after.empty() && g_recorder.Count(R::eClear) == 1 && g_recorder.OnlyOf({R::eClear}));
        return;
    case 25:
        Check(sameShape && g_recorder.OnlyOf({R::eChangeProperties}) && EventsName(R::eChangeProperties, buddyId));
        return;
    case 33:
        Check(sameShape && g_recorder.OnlyOf({R::eMachineState}) && g_recorder.Count(R::eMachineState) <= 1 &&
              EventsName(R::eMachineState, U32(command, 26)));
        return;
    case 70:
        Check(sameShape && g_recorder.OnlyOf({R::eGroupSharedStatus}) &&
              g_recorder.Count(R::eGroupSharedStatus) == (command.GetParamBool(79).length != 0 ? 1u : 0u) &&
              EventsName(R::eGroupSharedStatus, groupId));
        return;
    case 86:
        Check(sameShape && g_recorder.Count(R::eGroupSharedStatus) == 1 &&
              g_recorder.OnlyOf({R::eGroupSharedStatus}) && EventsName(R::eGroupSharedStatus, groupId));
        if (const auto group = root.FindGroup(groupId))
            Check(group->IsShared());
        return;
    case 87:
    case 93:
        Check(sameShape && g_recorder.events.empty());
        return;
    default:
        std::abort();
    }
}

} // namespace
} // namespace buddylistchangesfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    namespace f = buddylistchangesfuzz;
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    f::g_recorder.Connect();
    rdfuzz::CountViewBlocking(f::g_blocked);
    (void)rdfuzz::BuddyFuzzEncryption();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = buddylistchangesfuzz;
    using rdhelper::BCommand;
    if (size < 2 || size > 1 << 14)
        return 0;
    auto command = std::make_shared<BCommand>();
    if (size > 2 && command->TryDeserialize(data + 2, int32_t(size - 2)) <= 0)
        return 0;
    const uint8_t type = f::kTypes[data[0] % std::size(f::kTypes)];
    command->SetType(type);
    command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);

    const auto root = rdfuzz::FixedBuddyTree((data[1] & 1) != 0);
    const rdfuzz::TreeShape before = rdfuzz::ShapeOf(*root);
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    rdgui::ListRootInstance.Set(root);
    f::g_recorder.events.clear();
    f::g_blocked = 0;
    rdgui::CBuddyClientReceive::ProcessCommand(command);
    rdgui::ListRootInstance.Reset();
    rdshared::InterProcessSharedInstance.Reset();
    rdgui::CBuddyClientReceive::ResetPendingChanges();

    f::Check(root->GetItemCount() <= rdfuzz::kFuzzMaxItems && f::g_blocked == 0 && link->sent.empty());
    f::CheckChange(type, *command, *root, before);
    return 0;
}
