/*
 * Asks one process-wide signal for a session's shared file count and checks planned additions
 * against the limit.
 */
#include "data/IFileShareController.h"

#include "data/FSFileInfo.h"

namespace rddatatransceiver::FileSharing {

IFileShareController::FileCountSignal& IFileShareController::GetFileCountSignal()
{
    // Never destroyed: controllers of sessions that end late still disconnect from it.
    static FileCountSignal* const signal = new FileCountSignal;
    return *signal;
}

IFileShareController::~IFileShareController() = default;

int32_t IFileShareController::GetSharedFileCount(int32_t sessionId) { return GetFileCountSignal()(sessionId); }

bool IFileShareController::MayShareMore(int32_t sessionId, std::size_t adding)
{
    const int32_t shared = GetSharedFileCount(sessionId);
    const int32_t most = GetMaxFileCount();
    // The first two tests keep the difference from going negative before the cast. With 10 allowed
    // and 8 shared, adding 2 passes and 3 fails.
    return shared >= 0 && shared <= most && adding <= std::size_t(most - shared);
}

} // namespace rddatatransceiver::FileSharing
