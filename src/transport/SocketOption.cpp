#include "transport/SocketOption.h"

#include "transport/NativeUdpSocket.h"

namespace rdasiolib {

SocketOption::SocketOption(UdpSocketHolder& socket) : m_Socket(socket) {}

SocketOption::~SocketOption()
{
    if (m_RestoreAction) {
        m_RestoreAction(m_Socket);
        m_RestoreAction = nullptr;
    }
}

std::shared_ptr<SocketOption> CreateSocketOption(NativeUdpSocket& socket, int kind)
{
    UdpSocketHolder* underlying = socket.GetUnderlyingSocket();
    if (!underlying || kind != kSocketOptionSendStep)
        return {};
    return std::make_shared<SocketOption>(*underlying);
}

} // namespace rdasiolib
