#include "transport/PostHandler.h"

#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <utility>

namespace rdasiolib {

void PostHandler(const PostedHandler& handler, const boost::system::error_code& error)
{
    if (!handler)
        return;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [handler, error] { handler(error); });
}

void PostHandlerOnce(PostedHandler& holder, const boost::system::error_code& error)
{
    PostedHandler taken = std::move(holder);
    holder = nullptr;
    PostHandler(taken, error);
}

void PostHandlers(const PostedHandler& first, const PostedHandler& second, const boost::system::error_code& error)
{
    PostHandler(first, error);
    PostHandler(second, error);
}

} // namespace rdasiolib
