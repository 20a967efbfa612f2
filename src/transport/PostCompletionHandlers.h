// Completion of the handlers that a routed command carries: each non-empty one is posted with the
// outcome to the process-wide I/O service, never run in the caller's stack. Callers that hold
// locks, or that a handler might call back into, use it instead of the inline
// IConnection::CallCompletionHandlers.
#pragma once

#include <boost/system/error_code.hpp>

#include <functional>

namespace rdasiolib {

using CompletionHandler = std::function<void(const boost::system::error_code&)>;

void PostCompletionHandlers(const CompletionHandler& first, const CompletionHandler& second,
                            const boost::system::error_code& error);
// Both handlers moved into the posted call, for callers that are done with them.
void PostCompletionHandlers(CompletionHandler&& first, CompletionHandler&& second,
                            const boost::system::error_code& error);

} // namespace rdasiolib
