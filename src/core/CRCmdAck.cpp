#include "core/CRCmdAck.h"

#include "core/Logging.h"

#include <utility>

namespace rdhelper {

CRCmdAck::CRCmdAck(Key, SendCallback send, std::shared_ptr<CRCmdAck> parent, TContent* content)
    : m_send(std::move(send)), m_parent(std::move(parent)), m_content(content ? content : &m_ownedContent)
{
}

std::shared_ptr<CRCmdAck> CRCmdAck::Create(SendCallback send)
{
    return std::make_shared<CRCmdAck>(Key(), std::move(send), nullptr, nullptr);
}

std::shared_ptr<CRCmdAck> CRCmdAck::CreateChild(SendCallback send)
{
    return std::make_shared<CRCmdAck>(Key(), std::move(send), shared_from_this(), m_content);
}

CRCmdAck::~CRCmdAck()
{
    SendCallback send = std::exchange(m_send, nullptr);
    if (!send)
        return;
    // A destructor must not throw; the acknowledgement is lost either way.
    try {
        send(*m_content);
    } catch (const std::exception& e) {
        LogException(L"CRCmdAck::~CRCmdAck(): sending the acknowledgement failed", e);
    }
}

void CRCmdAck::SetResult(const ByteArrayTuple& payload, rdrcmd::AckResult result)
{
    m_content->result = result;
    m_content->payloadLength = payload.length;
    m_content->payload = payload.length ? payload.data : nullptr;
    Fire();
}

void CRCmdAck::Fire()
{
    if (SendCallback send = std::exchange(m_send, nullptr))
        send(*m_content);
    if (m_parent)
        m_parent->Fire();
}

} // namespace rdhelper
