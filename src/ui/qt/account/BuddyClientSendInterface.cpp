#include "ui/qt/account/BuddyClientSendInterface.h"

#include "gui/buddy/BListComputer.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/qt/kit/QtStringConversion.h"

namespace rdgui {

void BuddyClientSendInterface::clearMachineBlackList() const
{
    CBuddyClientSend::RequestClearMachineBlackList();
}

void BuddyClientSendInterface::requestChangeNoteOfBuddyWithId(uint32_t buddyId, const QString& newNote) const
{
    CBuddyClientSend::RequestChangeBuddyNote(buddyId, wstringFrom(newNote));
}

uint32_t BuddyClientSendInterface::requestChangeSmartAccessInOfBuddyWithId(uint32_t buddyId,
                                                                           bool newSmartAccessIn) const
{
    const uint32_t value = newSmartAccessIn ? kSmartAccessEnabled : 0;
    CBuddyClientSend::RequestChangeSmartAccessIn(buddyId, value);
    return value;
}

void BuddyClientSendInterface::requestChangeOfPasswordOfBuddyWithId(uint32_t buddyId,
                                                                    const QString& newPassword) const
{
    CBuddyClientSend::RequestChangeBuddyPassword(buddyId, wstringFrom(newPassword));
}

void BuddyClientSendInterface::requestRenameOfBuddyWithId(uint32_t buddyId, const QString& newName) const
{
    CBuddyClientSend::RequestRenameBuddy(buddyId, wstringFrom(newName));
}

void BuddyClientSendInterface::requestSetHadConnectionOfBuddyWithId(uint32_t buddyId, bool hadConnection) const
{
    CBuddyClientSend::RequestSetHadConnection(buddyId, hadConnection);
}

void BuddyClientSendInterface::requestAddGroupWithName(const QString& name) const
{
    CBuddyClientSend::GroupAddData data;
    data.name = wstringFrom(name);
    CBuddyClientSend::RequestAddGroup(data);
}

void BuddyClientSendInterface::requestAddBuddyWithHalvornId(uint32_t halvornId, uint32_t groupId,
                                                            const QString& groupName, const QString& accountName,
                                                            const QString& alias, const QString& password,
                                                            const QString& note, uint32_t smartAccess) const
{
    CBuddyClientSend::BuddyAddData data;
    data.smartAccessIn = smartAccess;
    data.password = wstringFrom(password);
    data.note = wstringFrom(note);
    // A group named but not chosen is looked up by its name, or made.
    const bool byName = groupId == 0 && !groupName.isEmpty();
    CBuddyClientSend::RequestAddBuddy(halvornId, wstringFrom(accountName), 0, wstringFrom(alias),
                                      byName ? wstringFrom(groupName) : std::wstring(), groupId, data, false);
}

void BuddyClientSendInterface::wakeOnLan(const std::shared_ptr<CBListItem>& item) const
{
    const auto computer = std::dynamic_pointer_cast<BListComputer>(item);
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!computer || !root)
        return;
    const rdbuddytypes::tAccountProperties account = root->GetAccountData();
    CBuddyClientSend::RequestWakeOnLan(computer, account.accountId, account.sessionId);
}

} // namespace rdgui
