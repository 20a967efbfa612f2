// The receiver of buddy commands (class 3) from the account server. It sorts each command by its
// type to the receiver operation that takes it; until the contacts list is built the operations
// only log what they received, and the receiver has no timer yet. Runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class CBuddyClientReceive {
public:
    // The receiver operation a buddy command type goes to.
    enum class Operation {
        AccountResponse,
        UpdateBuddylist,
        UpdateCompleteBuddylist,
        RemoveBuddy,
        ChangedBuddyState,
        AddGroup,
        MoveBuddy,
        RenameGroup,
        RenameBuddy,
        RemoveGroup,
        ChangeAccount,
        ClearList,
        ChangeProperties,
        MessageToClient,
        ChangedOnlineState,
        MessageLayerTimeout,
        ResetExtCommunication,
        RequestAddBuddy,
        RequestAddGroup,
        RequestDeleteBuddy,
        RequestRenameBuddy,
        RequestChangeBuddyPassword,
        GroupSharingProperties,
        PelloquinParticipantRequest,
        AccountSessionIdNotFound,
        EntryList,
        GroupShared,
        ChangeSharedGroupPermission,
        CompanyRights,
        SetGroupKey,
        EntryList2,
        InstantSupportData,
        Ignored,
        Unknown,
    };

    // Parameter of the message-layer time-out (type 38): the number of the timed-out command.
    static constexpr uint8_t kTypeMessageLayerTimeout = 38;
    static constexpr uint8_t kParamMessageLayerCommand = 26;

    static Operation OperationFor(uint8_t type);
    // The operation's name as the log shows it.
    static const wchar_t* OperationName(Operation operation);

    // Makes the process-wide timer of the receiver when there is none yet.
    static void CreateTimer();
    // Releases the timer; commands that come later are still sorted.
    static void Shutdown();
    // Hands the command to its operation; an unknown type is logged and dropped. Never throws.
    static void ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command);
};

} // namespace rdgui
