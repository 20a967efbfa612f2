#include "transport/SocketOption.h"

#include "transport/IUdpSocket.h"

namespace rdasiolib {

SocketOption::SocketOption(UdpSocketHolder& socket) : m_Socket(socket) {}

SocketOption::~SocketOption()
{
    if (m_RestoreAction) {
        m_RestoreAction(m_Socket);
        m_RestoreAction = nullptr;
    }
}

std::shared_ptr<SocketOption> CreateSocketOption(IUdpSocket& socket, int kind)
{
    if (!socket.IsOpen() || kind != kSocketOptionSendStep)
        return {};
    return std::make_shared<SocketOption>(socket.GetSocket());
}

} // namespace rdasiolib
