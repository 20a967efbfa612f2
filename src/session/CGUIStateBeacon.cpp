#include "session/CGUIStateBeacon.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <map>
#include <utility>

namespace rdclientbase {

namespace {

// Built with the program's statics and only read afterwards.
const std::map<int32_t, int32_t> kConnectingDetails = {{0, 0}, {1, 1}, {5, 2}, {6, 3}, {7, 4},
                                                       {8, 0}, {9, 5}, {10, 7}};

} // namespace

CGUIStateBeacon::CGUIStateBeacon(int32_t kind, int32_t detail, bool active)
    : m_kind(kind), m_detail(detail), m_active(active)
{
}

int32_t CGUIStateBeacon::GetSBPConnectingDetail(int32_t connectionMode)
{
    const auto found = kConnectingDetails.find(connectionMode);
    if (found != kConnectingDetails.end())
        return found->second;
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CGUIStateBeacon::GetSBPConnectingDetail: ConnectionMode %1% not known.") % connectionMode);
    return 0;
}

void CGUIStateBeacon::SetState(bool active)
{
    bool old = false;
    {
        std::lock_guard held(m_lock);
        old = std::exchange(m_active, active);
    }
    if (old != active)
        SendState(active);
}

bool CGUIStateBeacon::IsActive() const
{
    std::lock_guard held(m_lock);
    return m_active;
}

rdhelper::BCommand CGUIStateBeacon::CreateStateCommand(bool active) const
{
    rdhelper::BCommand command(kCommandType, rdhelper::BCommand::ClassIpcControl);
    command.SetParamInt32(kParamKind, m_kind);
    command.SetParamInt32(kParamDetail, m_detail);
    command.SetParamU8(kParamState, active ? 1 : 0);
    return command;
}

void CGUIStateBeacon::SendState(bool active)
{
    rdhelper::BCommand command = CreateStateCommand(active);
    Send(command);
}

} // namespace rdclientbase
