// UDP command buffers for tests of the flow and loss controls: they keep the header fields those
// controls stamp and read (delivery flags, packet, acknowledgement and protected numbers).
// StampedUdpCmdBuffer is an outgoing one of a given size and type; NumberedUdpCommand a received
// one with real command bytes, as the receive caches read them.
#pragma once

#include "FakeUdpCmdBuffer.h"
#include "ReceivedUdpCommand.h"

#include <memory>
#include <string>

namespace rdtest {

class StampedUdpCmdBuffer : public FakeUdpCmdBuffer {
public:
    StampedUdpCmdBuffer(uint16_t commandType, std::size_t size, uint8_t flags, bool isProtected = false)
        : FakeUdpCmdBuffer("stamped", size, {.deliveryFlags = flags}), protectedCommand(isProtected)
    {
        type = commandType;
    }
    static std::shared_ptr<StampedUdpCmdBuffer> Make(uint16_t commandType, std::size_t size = 10, uint8_t flags = 0,
                                                     bool isProtected = false)
    {
        return std::make_shared<StampedUdpCmdBuffer>(commandType, size, flags, isProtected);
    }

    void AddDeliveryFlags(uint8_t flags) override { marks.deliveryFlags |= flags; }
    rdasiolib::UdpPacketNumber GetAckNumber() const override { return ack; }
    void SetAckNumber(const rdasiolib::UdpPacketNumber& number) override { ack = number; }
    bool IsProtected() const override { return protectedCommand; }
    void SetProtectedNumber(const rdasiolib::UdpPacketNumber& number) override { protectedNumber = number; }

    rdasiolib::UdpPacketNumber ack{0, true};
    rdasiolib::UdpPacketNumber protectedNumber{0, true};
    bool protectedCommand;
};

class NumberedUdpCommand : public ReceivedUdpCommand {
public:
    NumberedUdpCommand(const Bytes& bytes, uint32_t number, uint8_t flags, rdasiolib::UdpPacketNumber ack)
        : ReceivedUdpCommand(bytes, flags), ackNumber(ack), deliveryFlags(flags)
    {
        SetPacketNumber({number, false});
    }
    // Unnumbered and unflagged, as it goes to a flow control's PreparePacket.
    static std::shared_ptr<NumberedUdpCommand> Outgoing(const Bytes& bytes)
    {
        auto command = std::make_shared<NumberedUdpCommand>(bytes, 0, 0, rdasiolib::UdpPacketNumber{0, true});
        command->SetPacketNumber({0, true});
        return command;
    }
    // A sequenced packet numbered `number` that acknowledges nothing.
    static std::shared_ptr<NumberedUdpCommand> Make(const Bytes& bytes, uint32_t number,
                                                    uint8_t flags = kSequenced,
                                                    rdasiolib::UdpPacketNumber ack = {0, true})
    {
        return std::make_shared<NumberedUdpCommand>(bytes, number, flags, ack);
    }
    rdasiolib::UdpPacketNumber GetAckNumber() const override { return ackNumber; }
    void SetAckNumber(const rdasiolib::UdpPacketNumber& number) override { ackNumber = number; }
    uint8_t GetDeliveryFlags() const override { return deliveryFlags; }
    void AddDeliveryFlags(uint8_t flags) override { deliveryFlags |= flags; }

    rdasiolib::UdpPacketNumber ackNumber;
    uint8_t deliveryFlags;
};

} // namespace rdtest
