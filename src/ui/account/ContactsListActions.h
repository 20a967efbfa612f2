// What the computers-and-contacts window does to the list: the user's renames, additions and
// deletions, sent as the account server's requests, and the removals that the list's receive
// handlers only report (a deleted buddy or group, a contact's machine that went offline) and
// leave to the interface to take out of the tree. Main thread.
#pragma once

#include <cstdint>
#include <string>

namespace rdgui::contactslist {

// Requests the list's own request operations do not make.
inline constexpr uint8_t kTypeDeleteBuddy = 7;
inline constexpr uint8_t kTypeRenameGroup = 12;
inline constexpr uint8_t kTypeDeleteGroup = 14;
inline constexpr uint8_t kParamGroupName = 10;
inline constexpr uint8_t kParamGroupId = 17;
inline constexpr uint8_t kParamBuddyId = 18;

// The tree takes the change at once; a refusal has the list asked for again, which puts it back
// (the answer's handler does that and shows the server's text). Each returns the request number,
// 0 when nothing was sent.
uint32_t RenameGroup(uint32_t groupId, const std::wstring& name);
uint32_t RenameBuddy(uint32_t buddyId, const std::wstring& name);
uint32_t DeleteGroup(uint32_t groupId);
uint32_t DeleteBuddy(uint32_t buddyId);
// Into the group; the computer by its ID typed as digits (spaces allowed), the contact by its
// account name. 0 for an ID that is no number.
uint32_t AddComputer(uint32_t groupId, const std::wstring& computerId);
uint32_t AddContact(uint32_t groupId, const std::wstring& accountName);

// The removals the receive handlers report; false when the list holds no such item.
bool TakeOutMachine(uint32_t buddyId, uint32_t sessionId);
bool TakeOutBuddy(uint32_t buddyId);
bool TakeOutGroup(uint32_t groupId);

} // namespace rdgui::contactslist
