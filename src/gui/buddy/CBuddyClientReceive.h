// The receiver of buddy commands (class 3) from the account server, on the main thread. It sorts
// each command by its type to the receiver operation that takes it and tells the rest of the
// program what arrived through s_BuddyCommandReceived. It also owns the response timer of the
// account's own requests. Operations whose handlers are not built yet only log what they got.
#pragma once

#include "gui/buddy/CBListRoot.h"

#include <boost/signals2/signal.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdhelper {
class CDeadlineTimer;
}

namespace boost::system {
class error_code;
}

namespace rdbuddytypes {

// The account server's answer to one of our requests, as its handlers and listeners get it.
struct BuddyResponse {
    uint32_t requestId = 0;
    uint32_t errorId = 0;
    // The server's text, or the local text of its message number.
    std::wstring errorText;
    uint32_t messageNumber = 0;
    // The type of the request answered, from its pending entry.
    uint8_t commandType = 0;
};

} // namespace rdbuddytypes

namespace rdgui {

class CBuddyClientReceive {
public:
    // What s_BuddyCommandReceived reports; the payload pointer is valid only during the call.
    enum eCmd : int32_t {
        eInsertBuddy = 0,
        eInsertGroup = 1,
        eAddMachine = 2,
        eRemoveMachine = 3,
        eClear = 4,
        eState = 5,
        eAccountResponse = 6,
        eRemoveBuddy = 7,
        eRemoveGroup = 8,
        eMoveBuddy = 9,
        eRename = 10,
        eChangeProperties = 11,
        eMachineState = 12,
        eAccountProperty = 13,
        eWaitForResponse = 14,
        eBlockRefresh = 15,
        eTemporaryPartnerForAccountAnswer = 16,
        eNotificationsChanged = 17,
        eSelectLastBuddy = 18,
        eEntryList = 19,
        eAccountPKReceived = 20,
        eGroupSharedStatus = 21,
        eEntryList2 = 22,
        eInstantSupportData = 23,
        eCompanyRightsUpdate = 27,
        eContactDeleted = 28,
        eComputerDeleted = 29,
        eRefreshMRU = 30,
    };
    using Signal = boost::signals2::signal<void(eCmd, void*)>;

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
        PartnerPacket,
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
    // A group was deleted (type 14): its ID.
    static constexpr uint8_t kTypeRemoveGroup = 14;
    static constexpr uint8_t kParamGroupId = 17;
    // Partial lists (types 6 and 111): select the last record read.
    static constexpr uint8_t kParamSelectLast = 74;
    // List data: the account that owns it, and its bytes, parameter 15 followed by 94.
    static constexpr uint8_t kParamAccountId = 6;
    static constexpr uint8_t kParamList = 15;
    static constexpr uint8_t kParamListRest = 94;
    // A list of more data than this is refused whole.
    static constexpr uint64_t kMaxListBytes = 64ull << 20;
    // The local monitoring service's process type, to which the list is mirrored.
    static constexpr uint32_t kProcessTypeMonitoring = 16;
    static constexpr uint8_t kMirrorBuddy = 6;
    static constexpr uint8_t kMirrorListComplete = 8;
    static constexpr uint8_t kMirrorGroup = 10;

    static Operation OperationFor(uint8_t type);
    // The operation's name as the log shows it.
    static const wchar_t* OperationName(Operation operation);

    // Makes the response timer on the process-wide I/O service when there is none yet.
    static void Initialize();
    // Releases the timer, disconnects every listener and logs what the full table's line only
    // counted, so that a later start counts afresh; commands that come later are still
    // dispatched.
    static void Shutdown();
    // Hands the command to its operation; an unknown type is logged and dropped. Never throws.
    static void ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    // Raises the event on the calling thread.
    static void Raise(eCmd event, void* payload);
    static bool HasResponseTimer();

    // Loads list data into the list root: a whole list after a login (completeList) or a part
    // after a change. selectLast asks the interface to select the last record read. Never throws.
    static void UpdateBuddylist(const rdhelper::BCommand& command, bool completeList, bool selectLast);
    // Whether the monitoring service may hear of the list; run after every list update. With a
    // monitoring service connected and the setting still off, an account with the company's
    // right turns it on and asks for the list again; another is told it may not.
    static void CheckExtCommunication();

    // The account server's commands about the account itself, its messages to this client, and
    // the requests it has this client make in the account's name. Entry lists also come as the
    // answers to requests 85 and 120.
    static void ReceivedChangeAccount(const rdhelper::BCommand& command);
    static void ReceivedMessageToClient(const rdhelper::BCommand& command);
    static void ReceivedResetExtCommunication(const rdhelper::BCommand& command);
    static void ReceivedRequestAddBuddy(const rdhelper::BCommand& command);
    static void ReceivedRequestAddGroup(const rdhelper::BCommand& command);
    static void ReceivedRequestDeleteBuddy(const rdhelper::BCommand& command);
    static void ReceivedRequestRenameBuddy(const rdhelper::BCommand& command);
    static void ReceivedRequestChangeBuddyPassword(const rdhelper::BCommand& command);
    static void ReceivedCompanyRights(const rdhelper::BCommand& command);
    static void ReceivedAccountSessionIdNotFound(const rdhelper::BCommand& command);
    static void ReceivedEntryList(const rdhelper::BCommand& command);
    static void ReceivedEntryList2(const rdhelper::BCommand& command);
    static void ReceivedInstantSupportData(const rdhelper::BCommand& command);
    // A completed sign-in: drops the requests still waiting, fills the account record, makes the
    // upgrade of the account's data the response calls for and rebuilds the list from the same
    // command. Called off the main thread, it runs there later on a copy. Never throws.
    static void ReceivedLoginResponse(const rdhelper::BCommand& command);

    // An answer to one of our own requests, matched by its number (parameter 1): the entry leaves
    // the pending table and the request's type decides what the answer does.
    static void ReceivedAccountResponse(const rdhelper::BCommand& command);
    // The answer's error text: the local text of the server's message number where there is one.
    static void ApplyServerMessageText(rdbuddytypes::BuddyResponse& response, bool hasMessageNumber);

    // What the answer to a customised edition's temporary account session carries.
    struct TemporaryPartnerForAccount {
        uint32_t accountId = 0;
        uint32_t sessionId = 0;
        uint32_t buddyId = 0;
    };

    // What a buddy's move to another group reports.
    struct MoveRecord {
        uint32_t buddyId = 0;
        uint32_t groupId = 0;
    };

private:
    static void Dispatch(Operation operation, const std::shared_ptr<rdhelper::BCommand>& command);
    static void FlushPendingLog();
    static void ReceivedRemoveGroup(const rdhelper::BCommand& command);
    // Changes of single items of the list that the server pushes.
    static void ReceivedRemoveBuddy(const rdhelper::BCommand& command);
    static void ReceivedChangedBuddyState(const rdhelper::BCommand& command);
    static void ReceivedAddGroup(const rdhelper::BCommand& command);
    static void ReceivedMoveBuddy(const rdhelper::BCommand& command);
    static void ReceivedRenameGroup(const rdhelper::BCommand& command);
    static void ReceivedRenameBuddy(const rdhelper::BCommand& command);
    static void ReceivedClearList(const rdhelper::BCommand& command);
    static void ReceivedChangeProperties(const rdhelper::BCommand& command);
    static void ReceivedChangedOnlineState(const rdhelper::BCommand& command);
    static void ReceivedGroupSharingProperties(const rdhelper::BCommand& command);
    static void ReceivedGroupShared(const rdhelper::BCommand& command);
    static void ReceivedChangeSharedGroupPermission(const rdhelper::BCommand& command);
    static void ReceivedSetGroupKey(const rdhelper::BCommand& command);
    static void ReceivedAddGroupResponse(const rdhelper::BCommand& command, const std::shared_ptr<void>& holder);
    static void ReceivedTemporaryPartnerForAccount(const rdhelper::BCommand& command);
    static void NotBuiltYet(Operation operation, uint8_t type);

    // Guards the response timer (and, with the requests, the table of pending changes).
    static std::recursive_mutex s_pendingLock;
    static std::shared_ptr<rdhelper::CDeadlineTimer> s_responseTimer;

public:
    // The account server's answers to our own requests: each pending request restarts one
    // 10-second timer; when it runs out the requests it covers are dropped and, while an account
    // is signed in, the list is requested again so that the tree returns to the server's state.
    static constexpr std::chrono::seconds kResponseTimeout{10};
    static constexpr uint8_t kTypeBuddyList = 18;
    // The newest request of these types being lost is no reason for a box or a new list request.
    static constexpr uint8_t kTypeNoRetry = 138;
    // Requests that wait at most: every request restarts the one time-out, so a server that keeps
    // provoking requests (a group without its key has us send one) would keep them all.
    static constexpr std::size_t kMaxPendingChanges = 4096;

    struct PendingChange {
        bool showBox = false;
        uint8_t commandType = 0;
        // The request's buddy (18) or, without one, its parameter 200.
        uint32_t itemId = 0;
        // The answer handler; released unused when the request times out.
        std::shared_ptr<void> handler;
    };

    // False, and nothing registered, when the table is full: the request is then not to be sent.
    static bool AddPendingChange(int32_t requestId, uint8_t commandType, bool showBox, uint32_t itemId,
                                 std::shared_ptr<void> handler);
    // Takes the entry of an answer; the timer stops with the last one. Empty when not ours.
    static std::optional<PendingChange> TakePendingChange(int32_t requestId);
    static void OnResponseTimer(const boost::system::error_code& error, int32_t lastRequestId);
    // On the main thread: drops every request up to `lastRequestId`.
    static void ResponseTimeout(int32_t lastRequestId);
    // At sign-out: forgets every request without a time-out.
    static void ResetPendingChanges();
    static std::map<int32_t, PendingChange> GetPendingChanges();

    // The handlers' helpers: the event of a deleted contact or computer, one item property and a
    // command's connection properties applied to the list root.
    static void NotifyItemDeleted(uint32_t accountId, uint32_t halvornId);
    static void ApplyItemProperty(const CBListRoot::ItemProperty& property);
    static void ApplyConnectionProperties(const rdhelper::BCommand& command,
                                          const CBListRoot::ConnectionProperty& templateRecord);

private:
    static std::map<int32_t, PendingChange> m_pendingchanges;
};

// Every event of the contacts list; listeners copy what they keep of the payload.
extern CBuddyClientReceive::Signal s_BuddyCommandReceived;

} // namespace rdgui
