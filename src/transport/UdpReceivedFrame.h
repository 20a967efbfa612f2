// What a UDP connection hands its carrier for one delivered datagram: the command stream view of
// the datagram's content (one whole version 1 frame), with the datagram itself at hand for the
// marks the carrier copies into the parsed command. No bytes are copied.
#pragma once

#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"

#include <memory>
#include <stdexcept>

namespace rdasiolib {

class UdpReceivedFrame : public ICmdBuffer {
public:
    explicit UdpReceivedFrame(std::shared_ptr<IUdpCmdBuffer> datagram) : m_Datagram(std::move(datagram)) {}

    const IUdpCmdBuffer& GetDatagram() const { return *m_Datagram; }

    uint8_t* Prepare(std::size_t) override { throw std::logic_error("UdpReceivedFrame is read only"); }
    const uint8_t* Data() const override { return m_Datagram->Data(); }
    CmdStreamBuffer& GetStreamBuffer() override { return m_Datagram->GetStreamBuffer(); }
    const CmdStreamBuffer& GetConstStreamBuffer() const override { return m_Datagram->GetConstStreamBuffer(); }
    void Commit(std::size_t) override {}
    void Consume(std::size_t count) override { m_Datagram->GetStreamBuffer().Consume(count); }
    std::size_t Size() const override { return m_Datagram->GetConstStreamBuffer().Size(); }

private:
    const std::shared_ptr<IUdpCmdBuffer> m_Datagram;
};

} // namespace rdasiolib
