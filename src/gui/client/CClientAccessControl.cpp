// The access control of a controlling session: the own, the partner's and the effective record,
// the confirmation requests to the partner and its answers, the partner's own requests, and the
// switch of the partner's local input.
#include "gui/client/CClient.h"

#include "core/BCommand.h"

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;

bool CClient::RequestAccess(WhatAccess) { return false; }
bool CClient::Received_AccessConfirmation(const std::shared_ptr<BCommand>&) { return false; }
void CClient::UpdateAccessControl() {}
void CClient::SendConnectionAccessSettings() {}
void CClient::ShowAccessDenied(WhatAccess) {}
bool CClient::SendDisableServerInput(uint32_t) { return false; }
void CClient::SetRemotePartnerInputState(int32_t) {}
void CClient::Received_RemoteControlState(bool) {}
bool CClient::RequestRemoteControl() { return false; }
void CClient::OnViewDesktopConfirmation(WhatAccess, bool) {}
bool CClient::NeedsViewDesktopConfirmation() const { return false; }

RCAccessControl CClient::GetOwnAccessControl() const
{
    std::lock_guard lock(m_lock);
    return m_accessControl;
}

RCAccessControl CClient::GetPartnerAccessControl() const
{
    std::lock_guard lock(m_lock);
    return m_partnerAccessControl;
}

bool CClient::IsAccessPending(WhatAccess) const { return false; }
bool CClient::IsPartnerInputPermissionSent() const { return false; }
bool CClient::IsViewDesktopConfirmationShown() const { return false; }

} // namespace rdgui
