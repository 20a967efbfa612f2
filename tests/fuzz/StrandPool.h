// asio gives each strand one of a fixed number of implementations, made the first time a strand
// lands on it and kept until the I/O service ends. Until all of them exist, a strand that an
// input makes leaves an allocation behind, libFuzzer takes the input for a leak and checks the
// whole heap after it: for targets whose inputs make strands, most of their time. Made at start,
// they leave each input's allocations balanced, and a real leak still shows.
#pragma once

#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>

namespace rdtest {

inline void FillStrandPool()
{
    // Each strand lands on an implementation by its number: many times the pool's size leaves
    // none unmade.
    auto& service = *rdhelper::CIOService::GetIOService();
    for (int i = 0; i < 8192; ++i)
        boost::asio::io_context::strand strand(service);
}

} // namespace rdtest
