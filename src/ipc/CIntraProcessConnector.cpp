#include "ipc/CIntraProcessConnector.h"

#include "core/BCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "ipc/UserIdentity.h"
#include "platform/ProcessIdentity.h"

namespace rdhelper {

std::shared_ptr<CIntraProcessConnector> CIntraProcessConnector::Create(EventFunction eventFunction)
{
    return MakeShared<CIntraProcessConnector>(std::move(eventFunction));
}

CIntraProcessConnector::CIntraProcessConnector(EventFunction eventFunction)
    : CProcessConnector(std::move(eventFunction)), m_strand(std::make_shared<CStrand>(*CIOService::GetIOService()))
{
}

CIntraProcessConnector::~CIntraProcessConnector() = default;

void CIntraProcessConnector::Pair(const std::shared_ptr<CIntraProcessConnector>& first,
                                  const std::shared_ptr<CIntraProcessConnector>& second)
{
    {
        std::lock_guard held(first->m_lock);
        first->m_peer = second;
    }
    std::lock_guard held(second->m_lock);
    second->m_peer = first;
}

std::shared_ptr<CIntraProcessConnector> CIntraProcessConnector::GetPeer() const
{
    std::lock_guard held(m_lock);
    return m_peer.lock();
}

bool CIntraProcessConnector::SendBCommand(const BCommand& command)
{
    std::shared_ptr<CIntraProcessConnector> peer = GetPeer();
    if (!peer)
        return false;
    auto copy = std::make_shared<BCommand>(command);
    std::lock_guard held(peer->m_lock);
    AddBytesSent(copy->GetSerializedSize64());
    peer->m_inbox.push_back(std::move(copy));
    if (EventFunction function = peer->GetEventFunction()) {
        m_strand->Post([function = std::move(function), peer] { function(peer, EventNoError); });
    }
    return true;
}

std::shared_ptr<BCommand> CIntraProcessConnector::ReadBCommand()
{
    std::lock_guard held(m_lock);
    if (m_inbox.empty())
        return {};
    std::shared_ptr<BCommand> command = std::move(m_inbox.front());
    m_inbox.pop_front();
    AddBytesReceived(command->GetSerializedSize64());
    return command;
}

void CIntraProcessConnector::Stop()
{
    if (std::shared_ptr<CIntraProcessConnector> peer = GetPeer()) {
        // Posted like the data events of the sends before it, so the peer hears of them first.
        if (EventFunction function = peer->GetEventFunction())
            m_strand->Post([function = std::move(function), peer] { function(peer, EventClosed); });
    }
    if (EventFunction function = GetEventFunction()) {
        m_strand->Post([function = std::move(function), self = LockSelf()] { function(self, EventClosed); });
    }
}

void CIntraProcessConnector::Close(EventFuncError code)
{
    if (EventFunction function = GetEventFunction()) {
        if (code != EventNoError)
            m_strand->Post([function = std::move(function), self = LockSelf(), code] { function(self, code); });
        ClearEventFunction();
    }
    std::lock_guard held(m_lock);
    m_peer.reset();
}

std::shared_ptr<CStrand> CIntraProcessConnector::GetEventStrand() const
{
    std::shared_ptr<CIntraProcessConnector> peer = GetPeer();
    return peer ? peer->m_strand : nullptr;
}

std::optional<uint32_t> CIntraProcessConnector::GetVerifiedUserID() const
{
    return GetCurrentUserID();
}

std::optional<int32_t> CIntraProcessConnector::GetVerifiedProcessID() const
{
    return rdplatform::CurrentProcessId();
}

} // namespace rdhelper
