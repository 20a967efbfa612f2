// Arbitrary buddy commands (class 3) through the receiver's dispatch, each over the same small
// tree: the first byte is the command's type, the second picks whether the account uses group
// keys and whether an upgrade runs, the rest is the serialised command. Nothing may escape or
// crash; the tree keeps its bound, a list update and every change of a single item keep every
// item the tree started with, a clearing leaves none, and the list's views are let go as often as
// they were blocked.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/shell/GuiSingletons.h"
#include "BuddyListFuzzSetup.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace buddycommandreceivefuzz {
namespace {

int g_blocked = 0;

} // namespace
} // namespace buddycommandreceivefuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    namespace f = buddycommandreceivefuzz;
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetState(false);
    rdfuzz::CountViewBlocking(f::g_blocked);
    (void)rdfuzz::BuddyFuzzEncryption();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace f = buddycommandreceivefuzz;
    using rdhelper::BCommand;
    if (size < 2 || size > 1 << 16)
        return 0;
    auto command = std::make_shared<BCommand>();
    if (size > 2 && command->TryDeserialize(data + 2, int32_t(size - 2)) <= 0)
        return 0;
    command->SetType(data[0]);
    command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);

    const auto root = rdfuzz::FixedBuddyTree((data[1] & 1) != 0);
    if (data[1] & 2)
        root->SetUpgradeAccount(std::make_shared<rdgui::UpgradeAccount>(rdfuzz::kFuzzAccountId, nullptr, 0));
    const uint32_t before = root->GetItemCount();
    rdgui::ListRootInstance.Set(root);
    f::g_blocked = 0;
    rdgui::CBuddyClientReceive::ProcessCommand(command);
    rdgui::ListRootInstance.Reset();

    if (root->GetItemCount() > rdfuzz::kFuzzMaxItems || f::g_blocked != 0)
        std::abort();
    using Operation = rdgui::CBuddyClientReceive::Operation;
    const Operation operation = rdgui::CBuddyClientReceive::OperationFor(data[0]);
    const bool keepsItems = root->GetItemCount() >= before && root->FindContactByBuddyID(10) &&
                            root->FindComputerByBuddyID(11) && root->FindComputerByBuddyID(12) &&
                            root->FindMachineBySessionID(77);
    if ((operation == Operation::UpdateBuddylist || operation == Operation::UpdateCompleteBuddylist) && !keepsItems)
        std::abort();
    // Of the changes of single items only the clearing takes items out of the tree; the
    // listeners remove the rest.
    const bool singleItemChange = operation == Operation::RemoveBuddy || operation == Operation::ChangedBuddyState ||
                                  operation == Operation::AddGroup || operation == Operation::MoveBuddy ||
                                  operation == Operation::RenameGroup || operation == Operation::RenameBuddy ||
                                  operation == Operation::ChangeProperties ||
                                  operation == Operation::ChangedOnlineState ||
                                  operation == Operation::GroupSharingProperties || operation == Operation::GroupShared ||
                                  operation == Operation::ChangeSharedGroupPermission ||
                                  operation == Operation::SetGroupKey;
    if (singleItemChange && !keepsItems)
        std::abort();
    if (operation == Operation::ClearList && root->GetItemCount() != 0)
        std::abort();
    return 0;
}
