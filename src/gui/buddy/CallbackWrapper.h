// A result callback that a back-end operation calls once when it is done. The result reaches the
// caller only through the caller's dispatcher and only while the tracked object (the window that
// asked) still exists; the wrapper never keeps either alive. The legacy chat sender reports the
// outcome of each command through one.
#pragma once

#include "core/Logging.h"
#include "ui/kit/IDispatcher.h"

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace rdclientbase {

enum class CallbackType {
    // Exactly one result is expected: a wrapper dropped before it is warned about.
    Once = 0,
};

template <CallbackType Type, typename... Args>
class CallbackWrapper {
public:
    using Callback = std::function<void(Args...)>;

    // Empty, with a line, when the dispatcher or the trackee is already gone or the callback is
    // empty: such a result could never be delivered.
    static std::shared_ptr<CallbackWrapper> Factory(const std::weak_ptr<IDispatcher>& dispatcher,
                                                    const std::weak_ptr<const void>& trackee, Callback callback)
    {
        if (!dispatcher.lock() || !trackee.lock() || !callback) {
            RD_LOG(rdhelper::LogLevel::Error, L"CallbackWrapper::Factory - Invalid Parameters");
            return {};
        }
        return std::shared_ptr<CallbackWrapper>(new CallbackWrapper(std::move(callback), dispatcher, trackee));
    }

    ~CallbackWrapper()
    {
        if (m_callback)
            RD_LOG(rdhelper::LogLevel::Warning, L"CallbackBehaviour::OnDestructor: callback was not called!");
    }
    CallbackWrapper(const CallbackWrapper&) = delete;
    CallbackWrapper& operator=(const CallbackWrapper&) = delete;

    // Posts the callback with the arguments to the dispatcher, the first time only; returns at
    // once. The trackee is checked here only, so the callback must check its object again.
    void Call(Args... args)
    {
        if (!m_trackee.lock()) {
            RD_LOG(rdhelper::LogLevel::Error, L"CallbackWrapper::Call: trackee is null");
            return;
        }
        const std::shared_ptr<IDispatcher> dispatcher = m_dispatcher.lock();
        if (!dispatcher) {
            RD_LOG(rdhelper::LogLevel::Error, L"CallbackWrapper::Call: dispatcher is null");
            return;
        }
        if (!m_callback) {
            RD_LOG(rdhelper::LogLevel::Error, L"CallbackWrapper::Call: callback is null");
            return;
        }
        Callback callback = std::move(m_callback);
        m_callback = nullptr;
        dispatcher->Post([callback = std::move(callback), arguments = std::make_tuple(std::move(args)...)]() mutable {
            std::apply(callback, std::move(arguments));
        });
    }

private:
    CallbackWrapper(Callback callback, std::weak_ptr<IDispatcher> dispatcher, std::weak_ptr<const void> trackee)
        : m_callback(std::move(callback)), m_dispatcher(std::move(dispatcher)), m_trackee(std::move(trackee))
    {
    }

    Callback m_callback;
    std::weak_ptr<IDispatcher> m_dispatcher;
    std::weak_ptr<const void> m_trackee;
};

} // namespace rdclientbase

namespace rdchat {

// 0 success, 1 failure.
enum StandardResultCode : int {
    Success = 0,
    Failure = 1,
};

using ResultCallbackWrapper =
    rdclientbase::CallbackWrapper<rdclientbase::CallbackType::Once, const StandardResultCode>;

} // namespace rdchat
