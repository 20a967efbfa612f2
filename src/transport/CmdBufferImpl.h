// The command stream's byte buffer in one growing array: readable bytes from a front offset to
// the committed end, prepared space behind them. Consumed bytes are reclaimed when the buffer
// runs empty or before it has to grow.
#pragma once

#include "transport/ICmdBuffer.h"

#include <memory>
#include <vector>

namespace rdasiolib {

class CmdBufferImpl : public ICmdBuffer {
public:
    CmdBufferImpl() = default;
    CmdBufferImpl(const uint8_t* bytes, std::size_t count);
    static std::shared_ptr<CmdBufferImpl> CopyOf(const uint8_t* bytes, std::size_t count);

    uint8_t* Prepare(std::size_t count) override;
    void Commit(std::size_t count) override;
    const uint8_t* Data() const override { return m_Bytes.data() + m_Begin; }
    std::size_t Size() const override { return m_End - m_Begin; }
    void Consume(std::size_t count) override;

private:
    std::vector<uint8_t> m_Bytes;
    std::size_t m_Begin = 0;
    std::size_t m_End = 0;
};

} // namespace rdasiolib
