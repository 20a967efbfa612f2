#include "transport/CmdSpecificBehavior.h"

#include "core/CCmdDataStream.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "transport/CReceiveCacheManager.h"
#include "transport/CTolerantReceiveCache.h"
#include "transport/CUDPReceiveCache.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/IUdpCmdBuffer.h"

#include <boost/format.hpp>

namespace rdasiolib {

namespace {

// The data-stream header of the command; throws when the command is too short for it.
rdhelper::CCmdDataStream DataStreamView(const IUdpCmdBuffer& command)
{
    const CmdStreamBuffer& bytes = command.GetConstStreamBuffer();
    return rdhelper::CCmdDataStream(bytes.Data(), static_cast<uint32_t>(bytes.Size()));
}

struct DataStreamFields {
    uint8_t flags;
    uint32_t sequence;
};

DataStreamFields ReadFields(const IUdpCmdBuffer& command)
{
    const rdhelper::CCmdDataStream view = DataStreamView(command);
    const uint8_t* header = view.GetHeader();
    return {header[CSpecificBehaviorDataStream::kFlagsOffset],
            rdhelper::ReadLittleEndian<uint32_t>(header + CSpecificBehaviorDataStream::kSequenceOffset)};
}

} // namespace

void CSpecificBehaviorDataStream::ExecuteCCmdSideEffects(IUdpCmdBuffer& command)
{
    const DataStreamFields fields = ReadFields(command);
    if (!(fields.flags & kFlagDropOlder))
        return;
    if (const std::shared_ptr<CUDPReceiveCache> cache = m_Cache.lock())
        cache->EraseBefore(fields.sequence);
}

UdpPacketNumber CSpecificBehaviorDataStream::GetLocalNumber(const IUdpCmdBuffer& command) const
{
    return {ReadFields(command).sequence, false};
}

void CSpecificBehaviorDataStream::OnCached(const IUdpCmdBuffer& command)
{
    const DataStreamFields fields = ReadFields(command);
    if (!(fields.flags & (kFlagDropOlder | kFlagRestartHere)))
        return;
    if (const std::shared_ptr<CUDPReceiveCache> cache = m_Cache.lock()) {
        cache->EraseBefore(fields.sequence);
        cache->SetLastDelivered({fields.sequence - 1, false});
    }
}

bool CSpecificBehaviorDataStream::RestartsCount(const IUdpCmdBuffer& command) const
{
    return ReadFields(command).flags & (kFlagDropOlder | kFlagRestartHere);
}

uint32_t CSpecificBehaviorDataStream::GetStreamId(const IUdpCmdBuffer& command)
{
    return rdhelper::ReadLittleEndian<uint32_t>(DataStreamView(command).GetHeader() + kStreamIdOffset);
}

void CSpecificBehaviorProtected::ExecuteCCmdSideEffects(IUdpCmdBuffer& command)
{
    CmdStreamBuffer& bytes = command.GetStreamBuffer();
    if (bytes.Size() < kWrapperSize) {
        RD_LOG_LIMITED_IF(m_LogLimiter.get(), L"ExecuteCCmdSideEffects length", rdhelper::LogLevel::Error,
                          boost::wformat(L"CSpecificBehaviorProtected::ExecuteCCmdSideEffects(): length is only %1% bytes") %
                              bytes.Size());
        return;
    }
    const uint8_t* data = bytes.Data();
    if (data[0] == 0x17 && data[1] == 0x24)
        bytes.Consume(kWrapperSize);
}

UdpPacketNumber CSpecificBehaviorProtected::GetLocalNumber(const IUdpCmdBuffer& command) const
{
    const CmdStreamBuffer& bytes = command.GetConstStreamBuffer();
    if (bytes.Size() < kWrapperSize)
        return {0, true};
    return {rdhelper::ReadLittleEndian<uint32_t>(bytes.Data() + kSequenceOffset), false};
}

int32_t GetReceiveCacheKey(const IUdpCmdBuffer& command)
{
    switch (command.GetCCmdType()) {
    case rdhelper::CMD_UDP_PROTECTEDCCOMMAND:
        return kProtectedCacheKey;
    case rdhelper::CMD_DATA_STREAM:
        return static_cast<int32_t>(CSpecificBehaviorDataStream::GetStreamId(command));
    default:
        return kOtherCacheKey;
    }
}

std::shared_ptr<ICCmdSpecificBehavior> CreateSpecificBehavior(const IUdpCmdBuffer& command,
                                                              std::weak_ptr<CUDPReceiveCache> cache,
                                                              std::shared_ptr<rdhelper::LogRepeatLimiter> limiter)
{
    switch (command.GetCCmdType()) {
    case rdhelper::CMD_UDP_PROTECTEDCCOMMAND:
        return std::make_shared<CSpecificBehaviorProtected>(std::move(limiter));
    case rdhelper::CMD_DATA_STREAM:
        return std::make_shared<CSpecificBehaviorDataStream>(std::move(cache));
    default:
        return nullptr;
    }
}

ReceiveCacheEntry MakeReceiveCache(const IUdpCmdBuffer& command, std::weak_ptr<CReceiveCacheManager> manager)
{
    // The key first: a packet too short for it leaves no half-made cache behind.
    const int32_t key = GetReceiveCacheKey(command);
    std::shared_ptr<rdhelper::LogRepeatLimiter> limiter;
    if (const std::shared_ptr<CReceiveCacheManager> owner = manager.lock())
        limiter = owner->GetLogLimiter();
    std::shared_ptr<CUDPReceiveCache> cache = command.IsTolerant()
                                                  ? std::make_shared<CTolerantReceiveCache>(std::move(manager))
                                                  : std::make_shared<CUDPReceiveCache>(std::move(manager));
    cache->SetBehavior(CreateSpecificBehavior(command, cache, limiter));
    cache->SetLogLimiter(std::move(limiter));
    return {key, std::move(cache)};
}

} // namespace rdasiolib
