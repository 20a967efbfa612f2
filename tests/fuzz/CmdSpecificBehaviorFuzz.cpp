// Arbitrary bytes as received UDP commands: each behaviour on its own, then all of them through
// one receive cache manager, with the deliverable caches drained after every command. Each
// command holds exactly its bytes, so the sanitizer catches a read past them; the behaviours may
// throw only for a data-stream packet too short for its header, and the manager never.
//
// Input: records of [flags, type, length, bytes...]. The flags byte gives the delivery flags
// (bits 0-3) and the in-order hint (bit 7); the type byte picks the command kind; with bit 6 of
// the flags the bytes are used as they are, otherwise a version 1 header of the type is put in
// front of them.
#include "../support/ReceivedUdpCommand.h"

#include "core/CCmdDataStream.h"
#include "core/CCommandType.h"
#include "transport/CReceiveCacheManager.h"
#include "transport/CUDPReceiveCache.h"
#include "transport/CmdSpecificBehavior.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using rdtest::ReceivedUdpCommand;
using Bytes = ReceivedUdpCommand::Bytes;

constexpr uint32_t kDataStreamMinimum = 17;

uint8_t PickType(uint8_t selector)
{
    switch (selector % 4) {
    case 0:
        return rdhelper::CMD_DATA_STREAM;
    case 1:
        return rdhelper::CMD_UDP_PROTECTEDCCOMMAND;
    case 2:
        return rdhelper::CMD_DATA;
    default:
        return selector;
    }
}

template <class Operation>
void ExpectThrowOnlyWhenShort(const ReceivedUdpCommand& command, Operation operation)
{
    const bool isShort = command.GetConstStreamBuffer().Size() < kDataStreamMinimum;
    try {
        operation();
    } catch (const rdhelper::CCmdDataStreamException&) {
        if (!isShort)
            std::abort();
        return;
    }
    if (isShort)
        std::abort();
}

void RunBehaviours(const Bytes& bytes, uint8_t flags)
{
    ReceivedUdpCommand command(bytes, flags);
    rdasiolib::CSpecificBehaviorProtected protectedBehavior;
    const std::size_t before = command.GetConstStreamBuffer().Size();
    const rdasiolib::UdpPacketNumber number = protectedBehavior.GetLocalNumber(command);
    if (number.none != (before < rdasiolib::CSpecificBehaviorProtected::kWrapperSize))
        std::abort();
    protectedBehavior.OnCached(command);
    protectedBehavior.ExecuteCCmdSideEffects(command);
    const std::size_t after = command.GetConstStreamBuffer().Size();
    if (after != before && after + rdasiolib::CSpecificBehaviorProtected::kWrapperSize != before)
        std::abort();

    ReceivedUdpCommand stream(bytes, flags);
    rdasiolib::CSpecificBehaviorDataStream dataStream({});
    ExpectThrowOnlyWhenShort(stream, [&] { dataStream.GetLocalNumber(stream); });
    ExpectThrowOnlyWhenShort(stream, [&] { dataStream.OnCached(stream); });
    ExpectThrowOnlyWhenShort(stream, [&] { dataStream.ExecuteCCmdSideEffects(stream); });
    if (stream.GetCCmdType() == rdhelper::CMD_DATA_STREAM)
        ExpectThrowOnlyWhenShort(stream, [&] { rdasiolib::GetReceiveCacheKey(stream); });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto manager = std::make_shared<rdasiolib::CReceiveCacheManager>();
    std::size_t fed = 0;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const uint8_t type = PickType(data[at + 1]);
        const std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
        const Bytes payload(data + at + 3, data + at + 3 + length);
        at += 3 + length;

        const Bytes bytes = (flags & 0x40) ? payload : rdtest::V1Frame(type, payload);
        const uint8_t deliveryFlags = flags & 0x0F;
        RunBehaviours(bytes, deliveryFlags);

        ++fed;
        manager->DeliverOrCache(ReceivedUdpCommand::Make(bytes, deliveryFlags), (flags & 0x80) != 0);
        // Every delivery takes a stored command out or moves a message on, so this ends.
        for (std::size_t round = 0;; ++round) {
            if (round > fed + 1)
                std::abort();
            const auto cache = manager->GetDeliverableCache();
            if (!cache)
                break;
            cache->DeliverNext();
        }
    }
    return 0;
}
