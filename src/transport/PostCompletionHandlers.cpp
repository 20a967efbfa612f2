#include "transport/PostCompletionHandlers.h"

#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace rdasiolib {

void PostCompletionHandlers(const CompletionHandler& first, const CompletionHandler& second,
                            const boost::system::error_code& error)
{
    PostCompletionHandlers(CompletionHandler(first), CompletionHandler(second), error);
}

void PostCompletionHandlers(CompletionHandler&& first, CompletionHandler&& second,
                            const boost::system::error_code& error)
{
    if (!first && !second)
        return;
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return;
    boost::asio::post(*service, [first = std::move(first), second = std::move(second), error] {
        if (first)
            first(error);
        if (second)
            second(error);
    });
}

} // namespace rdasiolib
