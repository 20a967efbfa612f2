#include "gui/host/PointerPositionCommand.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "gui/host/CMarker.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerThreadInfo.h"
#include "screen/CMonitorInfo.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/ClientTextHelpers.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>

namespace rdgui {

using rdhelper::ParticipantIdentifier;
namespace keys = rdshared::UserSettingsKeys;

std::optional<PointerPosition> PointerPositionCommand::Read(const rdhelper::BCommand& command)
{
    const auto x = command.GetParamU32(kParamX);
    const auto y = command.GetParamU32(kParamY);
    if (x.length == 0 || y.length == 0)
        return std::nullopt;
    return PointerPosition{int32_t(x.value), int32_t(y.value)};
}

namespace {

bool MayPoint(CServerThreadInfo& session, const ParticipantIdentifier& sender)
{
    if (sender == ParticipantIdentifier())
        return false;
    const auto& param = session.GetConnectParam();
    if (param && param->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting) {
        const auto manager = session.GetParticipantManager();
        return manager && manager->HasParticipant(sender) &&
               manager->HasRights(sender, PointerPositionCommand::kPointingKind, PointerPositionCommand::kPointingRight);
    }
    return sender == session.GetSessionPartner();
}

} // namespace

void ShowPointerPosition(CServerThreadInfo& session, const rdhelper::BCommand& command,
                         rdhelper::LogRepeatLimiter& limiter)
{
    auto position = PointerPositionCommand::Read(command);
    if (!position)
        return;
    const ParticipantIdentifier sender = command.GetParticipantId();
    if (!MayPoint(session, sender)) {
        RD_LOG_LIMITED(limiter, L"CServerThreadInfo pointer refused", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CServerThreadInfo: pointer of participant %1% without the right, refused") %
                           sender.ToUInt64());
        return;
    }
    // 64 bits on the way: the partner's coordinates are any 32-bit values.
    int64_t x = position->x;
    int64_t y = position->y;
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (settings && settings->GetInt(keys::ApplicationSelectionPID) > 0) {
        x += settings->GetInt(keys::ApplicationSelectionOriginX);
        y += settings->GetInt(keys::ApplicationSelectionOriginY);
    }
    if (const auto monitors = rdshared::CMonitorInfo::getInstance()) {
        const CRect desktop = monitors->GetBoundingRect();
        x += desktop.left;
        y += desktop.top;
    }
    const auto control = CServerControl::GetInstanceIfCreated();
    const auto marker = control ? control->GetMarker(sender) : nullptr;
    if (!marker)
        return;
    std::wstring name = rdclientbase::RemoveDirectionMarks(
        rdshared::CServerClientBase::GetParticipantDisplayNameOf(session.LockSelf(), sender, 0));
    if (name.size() > PointerPositionCommand::kMaxNameLength)
        name.resize(PointerPositionCommand::kMaxNameLength);
    const int timeout =
        settings ? settings->GetInt(keys::Pres_PointerTimeout) : PointerPositionCommand::kDefaultTimeoutMilliseconds;
    marker->SetText(name);
    marker->MoveTo(int(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), int(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)));
    marker->HideAfterTime(timeout);
}

} // namespace rdgui
