// Arbitrary bytes as one received UDP datagram, read the way a connection reads it: into a pooled
// receive buffer of the PLC factory (and of the legacy one), peeked before the commit, committed,
// its header fields read, and, for a protected command, its protected number read and its wrapper
// stripped. A pooled buffer must come back with a zero header and no content; the datagram must
// read back byte for byte once it holds a whole header, and commit nothing otherwise.
#include "core/CCommandType.h"
#include "transport/CmdSpecificBehavior.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpStatistics.h"
#include "../support/QuietLogging.h"
#include "../support/UdpDatagramBytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using rdasiolib::IUdpCmdBuffer;
using rdtest::DatagramBytes;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadDatagram(rdasiolib::UdpCmdBufferFactory& factory, const DatagramBytes& datagram, std::size_t headerSize)
{
    const std::shared_ptr<IUdpCmdBuffer> buffer = factory.GetReceiveBuffer();
    for (uint8_t byte : rdtest::WireBytes(*buffer))
        Check(byte == 0);
    Check(buffer->Size() == headerSize);

    const bool whole = datagram.size() >= headerSize;
    const std::size_t content = whole ? datagram.size() - headerSize : 0;
    // Written into the prepared ranges as the socket does, then peeked before the commit.
    std::size_t offset = 0;
    const auto ranges = buffer->PrepareDatagram(65535);
    for (const auto& range : ranges) {
        const std::size_t count = std::min(range.size, datagram.size() - offset);
        if (count > 0)
            std::memcpy(range.data, datagram.data() + offset, count);
        offset += count;
    }
    if (content >= 5)
        Check(buffer->PeekCCmdType() == datagram[headerSize + 2]);
    Check(buffer->PeekCCmdBuffer(content) != nullptr);
    buffer->Commit(datagram.size());

    Check(buffer->GetConstStreamBuffer().Size() == content);
    if (whole)
        Check(rdtest::WireBytes(*buffer) == datagram);
    const uint16_t type = buffer->GetCCmdType();
    Check(type == (content >= 5 ? datagram[headerSize + 2] : 0));
    buffer->GetPacketNumber();
    buffer->GetAckNumber();
    buffer->CheckTag(buffer->GetTag());
    buffer->IsCacheable();
    buffer->IsProtected();

    if (type == rdhelper::CMD_UDP_PROTECTEDCCOMMAND) {
        rdasiolib::CSpecificBehaviorProtected behavior;
        const rdasiolib::UdpPacketNumber number = behavior.GetLocalNumber(*buffer);
        Check(number.none == (content < rdasiolib::CSpecificBehaviorProtected::kWrapperSize));
        behavior.ExecuteCCmdSideEffects(*buffer);
        const std::size_t left = buffer->GetConstStreamBuffer().Size();
        Check(left == content || left + rdasiolib::CSpecificBehaviorProtected::kWrapperSize == content);
        buffer->GetCCmdType();
        buffer->IsProtected();
    }
    // Consuming what was sent leaves no content.
    buffer->Consume(buffer->Size());
    Check(buffer->GetConstStreamBuffer().Size() == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    // Kept across inputs, so that the pooled buffers of one input serve the next.
    static rdasiolib::UdpStatistics statistics(rdasiolib::UdpStatistics::kConnectionInterval);
    static const auto plc = std::make_shared<rdasiolib::UdpCmdBufferFactoryPlc>(statistics);
    static const auto legacy = std::make_shared<rdasiolib::UdpCmdBufferFactoryLegacy>(statistics);
    const DatagramBytes datagram(data, data + size);
    ReadDatagram(*plc, datagram, 11);
    ReadDatagram(*legacy, datagram, 3);
    return 0;
}
