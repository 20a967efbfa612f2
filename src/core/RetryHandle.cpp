#include "core/RetryHandle.h"

#include "core/Logging.h"
#include "core/RCmdErrorCategory.h"
#include "core/TextConversion.h"

#include <boost/format.hpp>

#include <utility>

namespace rdhelper {

RetryHandle::RetryHandleScopeGuard::~RetryHandleScopeGuard()
{
    if (m_handle.expired())
        return;
    RetryHandle::AckHandler(rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown), BCommand(), m_handle, nullptr);
}

RetryHandle::RetryHandle(SendFunction send, uint32_t targetId, const BCommand& command, CompletionHandler completion,
                         uint32_t retries)
    : m_targetId(targetId),
      m_command(command),
      m_completion(std::move(completion)),
      m_retriesRemaining(retries),
      m_send(std::move(send))
{
}

RetryHandle::~RetryHandle()
{
    if (CompletionHandler completion = std::exchange(m_completion, nullptr))
        completion(rdrcmd::MakeErrorCode(rdrcmd::Error_Cancel), BCommand(), nullptr);
}

void RetryHandle::Send()
{
    std::weak_ptr<RetryHandle> self = shared_from_this();
    auto guard = std::make_shared<RetryHandleScopeGuard>(self);
    AckCallback callback = [self, guard](const boost::system::error_code& ec, const BCommand& answer) {
        AckHandler(ec, answer, self, guard);
    };
    guard.reset();
    m_send(m_targetId, m_command, std::move(callback));
}

void RetryHandle::AckHandler(const boost::system::error_code& ec, const BCommand& answer,
                             const std::weak_ptr<RetryHandle>& handle, const std::shared_ptr<RetryHandleScopeGuard>& guard)
{
    if (guard)
        guard->Disarm();
    else
        RD_LOG(LogLevel::Critical, std::wstring(L"RetryHandle::AckHandler: got fired by Scopeguard, this should never "
                                                L"happen! You got saved by the safety net!"));
    if (std::shared_ptr<RetryHandle> self = handle.lock())
        self->HandleRetry(ec, answer);
}

void RetryHandle::HandleRetry(const boost::system::error_code& ec, const BCommand& answer)
{
    if (ec) {
        uint32_t remaining = m_retriesRemaining.load();
        const bool retry = ShouldRetry(ec, answer) && remaining != 0;
        const wchar_t* verdict = retry ? L"retrying (%4% retries remaining)" : L"Not retrying (%4% retries would remain)";
        RD_LOG(LogLevel::Info, boost::wformat(L"RetryHandle::HandleRetry: Trying Resend to %1% failed with error %2%: "
                                              L"%3% " + std::wstring(verdict) + L" Bcmd: %5%") %
                                   m_targetId % ec.value() % Utf8ToWString(ec.message()) % remaining %
                                   m_command.ToString());
        if (retry && m_retriesRemaining.compare_exchange_strong(remaining, remaining - 1)) {
            Send();
            return;
        }
    }
    Complete(ec, answer);
}

void RetryHandle::Complete(const boost::system::error_code& ec, const BCommand& answer)
{
    if (CompletionHandler completion = std::exchange(m_completion, nullptr))
        completion(ec, answer, shared_from_this());
}

} // namespace rdhelper
