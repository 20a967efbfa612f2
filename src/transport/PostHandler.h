// Completion of send handlers outside the transport's own code path: the call, with its error
// code, is posted to the process-wide I/O service and runs later on its worker thread, on no
// strand. A handler that touches a session's or carrier's state posts to that object's strand.
#pragma once

#include <boost/system/error_code.hpp>

#include <functional>

namespace rdasiolib {

using PostedHandler = std::function<void(const boost::system::error_code&)>;

// Nothing for an empty handler.
void PostHandler(const PostedHandler& handler, const boost::system::error_code& error);
// Takes the handler out of the holder first, so that a second path that completes the same
// queue entry finds it empty and posts nothing.
void PostHandlerOnce(PostedHandler& holder, const boost::system::error_code& error);
void PostHandlers(const PostedHandler& first, const PostedHandler& second, const boost::system::error_code& error);

} // namespace rdasiolib
