// The asio strand behind CStrand, for the .cpp files that bind completions to it.
#pragma once

#include "ipc/CStrand.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>

namespace rdhelper {

struct CStrand::Impl {
    explicit Impl(boost::asio::io_context& service) : strand(service) {}
    boost::asio::io_context::strand strand;
};

} // namespace rdhelper
