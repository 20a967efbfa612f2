// The command buffer of the stream carriers and stream connections: one growable stream buffer
// with no upper bound. Made empty, with a reserved capacity (the exact size of a framed batch, so
// writing it never moves the storage), or as a copy of received bytes.
#pragma once

#include "transport/CmdStreamBuffer.h"
#include "transport/ICmdBuffer.h"

#include <memory>

namespace rdasiolib {

class CmdBufferImpl : public ICmdBuffer {
public:
    CmdBufferImpl() = default;
    explicit CmdBufferImpl(std::size_t capacity);
    CmdBufferImpl(const uint8_t* bytes, std::size_t count);
    static std::shared_ptr<CmdBufferImpl> CopyOf(const uint8_t* bytes, std::size_t count);
    static std::shared_ptr<CmdBufferImpl> WithCapacity(std::size_t capacity);

    uint8_t* Prepare(std::size_t count) override { return m_Stream.Prepare(count); }
    const uint8_t* Data() const override { return m_Stream.Data(); }
    CmdStreamBuffer& GetStreamBuffer() override { return m_Stream; }
    const CmdStreamBuffer& GetConstStreamBuffer() const override { return m_Stream; }
    void Commit(std::size_t count) override { m_Stream.Commit(count); }
    void Consume(std::size_t count) override { m_Stream.Consume(count); }
    std::size_t Size() const override { return m_Stream.Size(); }

private:
    CmdStreamBuffer m_Stream;
};

} // namespace rdasiolib
