/*
 * Forwards handlers to the asio strand held in Impl, which keeps them from running concurrently.
 */
#include "ipc/CStrand.h"

#include "ipc/CStrandImpl.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

namespace rdhelper {

CStrand::CStrand(boost::asio::io_context& service) : m_impl(std::make_unique<Impl>(service)) {}

CStrand::~CStrand() = default;

void CStrand::Post(std::function<void()> handler)
{
    boost::asio::post(m_impl->strand, std::move(handler));
}

void CStrand::Dispatch(std::function<void()> handler)
{
    // Run inline from inside the strand, a handler overtakes those already posted; where order
    // counts, use Post.
    boost::asio::dispatch(m_impl->strand, std::move(handler));
}

bool CStrand::RunningInThisThread() const
{
    return m_impl->strand.running_in_this_thread();
}

boost::asio::io_context& CStrand::GetIOService() const
{
    return m_impl->strand.context();
}

} // namespace rdhelper
