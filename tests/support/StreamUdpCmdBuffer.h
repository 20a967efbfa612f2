// The byte side of the UDP command buffer doubles: their content lives in one command stream buffer.
#pragma once

#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"

#include <cstddef>
#include <cstdint>

namespace rdtest {

class StreamUdpCmdBuffer : public rdasiolib::IUdpCmdBuffer {
public:
    uint8_t* Prepare(std::size_t count) override { return m_Stream.Prepare(count); }
    const uint8_t* Data() const override { return m_Stream.Data(); }
    rdasiolib::CmdStreamBuffer& GetStreamBuffer() override { return m_Stream; }
    const rdasiolib::CmdStreamBuffer& GetConstStreamBuffer() const override { return m_Stream; }
    void Commit(std::size_t count) override { m_Stream.Commit(count); }
    void Consume(std::size_t count) override { m_Stream.Consume(count); }
    std::size_t Size() const override { return m_Stream.Size(); }

protected:
    rdasiolib::CmdStreamBuffer m_Stream;
};

} // namespace rdtest
