#include "gui/buddy/CBuddyClientReceive.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdgui {

CBuddyClientReceive::Operation CBuddyClientReceive::OperationFor(uint8_t type)
{
    switch (type) {
    case 1: case 21: case 22: case 57: case 130: case 133: case 139: case 157: return Operation::AccountResponse;
    case 6: case 111: return Operation::UpdateBuddylist;
    case 7: return Operation::RemoveBuddy;
    case 8: return Operation::UpdateCompleteBuddylist;
    case 9: return Operation::ChangedBuddyState;
    case 10: case 112: return Operation::AddGroup;
    case 11: return Operation::MoveBuddy;
    case 12: return Operation::RenameGroup;
    case 13: return Operation::RenameBuddy;
    case 14: return Operation::RemoveGroup;
    case 16: return Operation::ChangeAccount;
    case 19: return Operation::ClearList;
    case 25: return Operation::ChangeProperties;
    case 31: return Operation::MessageToClient;
    case 33: return Operation::ChangedOnlineState;
    case kTypeMessageLayerTimeout: return Operation::MessageLayerTimeout;
    case 41: return Operation::ResetExtCommunication;
    case 43: return Operation::RequestAddBuddy;
    case 44: return Operation::RequestAddGroup;
    case 45: return Operation::RequestDeleteBuddy;
    case 46: return Operation::RequestRenameBuddy;
    case 47: return Operation::RequestChangeBuddyPassword;
    case 70: return Operation::GroupSharingProperties;
    case 72: return Operation::PelloquinParticipantRequest;
    case 82: return Operation::AccountSessionIdNotFound;
    case 85: return Operation::EntryList;
    case 86: return Operation::GroupShared;
    case 87: return Operation::ChangeSharedGroupPermission;
    case 90: return Operation::CompanyRights;
    case 93: return Operation::SetGroupKey;
    case 120: return Operation::EntryList2;
    case 141: return Operation::InstantSupportData;
    case 20: case 40: case 64: case 65: case 66: case 81: case 99: case 106: case 162: return Operation::Ignored;
    default: return Operation::Unknown;
    }
}

const wchar_t* CBuddyClientReceive::OperationName(Operation operation)
{
    switch (operation) {
    case Operation::AccountResponse: return L"ReceivedAccountResponse";
    case Operation::UpdateBuddylist: return L"UpdateBuddylist";
    case Operation::UpdateCompleteBuddylist: return L"UpdateBuddylist (complete)";
    case Operation::RemoveBuddy: return L"ReceivedRemoveBuddy";
    case Operation::ChangedBuddyState: return L"ReceivedChangedBuddyState";
    case Operation::AddGroup: return L"ReceivedAddGroup";
    case Operation::MoveBuddy: return L"ReceivedMoveBuddy";
    case Operation::RenameGroup: return L"ReceivedRenameGroup";
    case Operation::RenameBuddy: return L"ReceivedRenameBuddy";
    case Operation::RemoveGroup: return L"RemoveGroup";
    case Operation::ChangeAccount: return L"ReceivedChangeAccount";
    case Operation::ClearList: return L"ReceivedClearList";
    case Operation::ChangeProperties: return L"ReceivedChangeProperties";
    case Operation::MessageToClient: return L"ReceivedMessageToClient";
    case Operation::ChangedOnlineState: return L"ReceivedChangedOnlineState";
    case Operation::MessageLayerTimeout: return L"MessageLayerTimeout";
    case Operation::ResetExtCommunication: return L"ReceivedResetExtCommunication";
    case Operation::RequestAddBuddy: return L"ReceivedRequestAddBuddy";
    case Operation::RequestAddGroup: return L"ReceivedRequestAddGroup";
    case Operation::RequestDeleteBuddy: return L"ReceivedRequestDeleteBuddy";
    case Operation::RequestRenameBuddy: return L"ReceivedRequestRenameBuddy";
    case Operation::RequestChangeBuddyPassword: return L"ReceivedRequestChangeBuddyPassword";
    case Operation::GroupSharingProperties: return L"ReceivedGroupSharingProperties";
    case Operation::PelloquinParticipantRequest: return L"ReceivedPelloquinParticipantRequest";
    case Operation::AccountSessionIdNotFound: return L"ReceivedAccountSessionIdNotFound";
    case Operation::EntryList: return L"ReceivedEntryList";
    case Operation::GroupShared: return L"ReceivedGroupShared";
    case Operation::ChangeSharedGroupPermission: return L"ReceivedChangeSharedGroupPermission";
    case Operation::CompanyRights: return L"ReceivedCompanyRights";
    case Operation::SetGroupKey: return L"ReceivedSetGroupKey";
    case Operation::EntryList2: return L"ReceivedEntryList2";
    case Operation::InstantSupportData: return L"ReceivedInstantSupportData";
    case Operation::Ignored: return L"ignored";
    case Operation::Unknown: break;
    }
    return L"unknown";
}

void CBuddyClientReceive::CreateTimer() { RD_LOG(rdhelper::LogLevel::Verbose, L"CBuddyClientReceive::CreateTimer"); }

void CBuddyClientReceive::Shutdown() { RD_LOG(rdhelper::LogLevel::Verbose, L"CBuddyClientReceive::Shutdown"); }

void CBuddyClientReceive::ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return;
    const uint8_t type = command->GetType();
    switch (const Operation operation = OperationFor(type)) {
    case Operation::Ignored:
        return;
    case Operation::Unknown:
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CBuddyClientReceive::ProcessCommand: Unknown BuddyCommand: %1%") % unsigned(type));
        return;
    case Operation::MessageLayerTimeout:
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Timeout for MessageLayerCommand no. %1%") %
                                              command->GetParamU32(kParamMessageLayerCommand).value);
        return;
    default:
        // The contacts list that takes these is not built yet.
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"CBuddyClientReceive::ProcessCommand: BuddyCommand %1% to %2%") % unsigned(type) %
                   OperationName(operation));
    }
}

} // namespace rdgui
