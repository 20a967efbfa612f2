// Work run on a strand of the process-wide I/O service from a test thread, waited for with a
// limit; and settling: letting strand work (also work that queues more) and posted completions run.
#pragma once

#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

namespace rdtest {

inline void RunOnStrand(rdhelper::CStrand& strand, const std::function<void()>& work)
{
    std::promise<void> done;
    strand.Post([&] {
        work();
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

inline void SettleStrand(rdhelper::CStrand& strand)
{
    for (int round = 0; round < 4; ++round) {
        RunOnStrand(strand, [] {});
        DrainService(*rdhelper::CIOService::GetIOService());
    }
}

// Waits for a change that a handler on the strand makes, and then for that handler's end and what
// it queued: a handler that arms a timer after the change the test sees must have armed it before
// the test clock moves.
template <class Condition>
bool SettledOnceTrue(rdhelper::CStrand& strand, Condition condition)
{
    if (!Eventually(condition))
        return false;
    SettleStrand(strand);
    return true;
}

} // namespace rdtest
