// Pools for the pipeline tests. A pool of no workers runs its handlers only when the test polls
// its service, so a graph on it runs on the test's thread, one step at a time.
#pragma once

#include "media/pipeline/ThreadPool.h"

#include <memory>

namespace rdtest::media {

inline std::shared_ptr<MultimediaPipeline::ThreadPool> ManualPool()
{
    return MultimediaPipeline::ThreadPool::Create(0, L"Test: ");
}

// Runs every handler that is ready, also those that the handlers post.
inline std::size_t RunHandlers(const std::shared_ptr<MultimediaPipeline::ThreadPool>& pool)
{
    std::size_t total = 0;
    while (const std::size_t ran = pool->GetIOService()->poll())
        total += ran;
    return total;
}

} // namespace rdtest::media
