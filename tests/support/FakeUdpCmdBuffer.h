// A UDP command buffer for tests of the UDP send side: a name to tell it apart, `size` bytes of
// content, and the marks that the send queue, the flow control and the send cache read (a
// sequenced buffer without the priority mark must be acknowledged).
#pragma once

#include "StreamUdpCmdBuffer.h"

#include <cstring>
#include <memory>
#include <string>

namespace rdtest {

struct UdpBufferMarks {
    bool resend = false;
    uint8_t deliveryFlags = 0;
    rdasiolib::UdpPacketNumber number{0, true};
};

class FakeUdpCmdBuffer : public StreamUdpCmdBuffer {
public:
    using Marks = UdpBufferMarks;

    FakeUdpCmdBuffer(std::string name, std::size_t size, Marks marks) : name(std::move(name)), marks(marks)
    {
        std::memset(m_Stream.Prepare(size), 0, size);
        m_Stream.Commit(size);
    }
    static std::shared_ptr<FakeUdpCmdBuffer> Make(std::string name, std::size_t size = 10, Marks marks = {})
    {
        return std::make_shared<FakeUdpCmdBuffer>(std::move(name), size, marks);
    }

    uint16_t GetCCmdType() const override { return type; }
    uint8_t GetDeliveryFlags() const override { return marks.deliveryFlags; }
    bool IsResend() const override { return marks.resend; }
    void SetResend(bool resend) override { marks.resend = resend; }
    rdasiolib::UdpPacketNumber GetPacketNumber() const override { return marks.number; }
    void SetPacketNumber(const rdasiolib::UdpPacketNumber& number) override { marks.number = number; }

    const std::string name;
    Marks marks;
    uint16_t type = 0;
};

} // namespace rdtest
