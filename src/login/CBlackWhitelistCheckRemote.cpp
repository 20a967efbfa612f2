#include "login/CBlackWhitelistCheckRemote.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"

#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <map>
#include <mutex>

namespace rdshared {
namespace cblackwhitelistcheckremote {
namespace {

struct PendingTable {
    std::mutex lock;
    // Ordered by plain code-unit comparison.
    std::map<std::wstring, std::shared_ptr<CBlackWhitelistCheckRemote::PendingCheck>> checks;
};

PendingTable& Table()
{
    static PendingTable table;
    return table;
}

} // namespace
} // namespace cblackwhitelistcheckremote

void CBlackWhitelistCheckRemote::AddPendingCheck(const std::wstring& id, std::shared_ptr<PendingCheck> check)
{
    auto& table = cblackwhitelistcheckremote::Table();
    std::lock_guard lock(table.lock);
    table.checks[id] = std::move(check);
}

bool CBlackWhitelistCheckRemote::IsPending(const std::wstring& id)
{
    auto& table = cblackwhitelistcheckremote::Table();
    std::lock_guard lock(table.lock);
    return table.checks.count(id) != 0;
}

void CBlackWhitelistCheckRemote::CancelTimer(PendingCheck& check)
{
    if (!check.timer)
        return;
    try {
        check.timer->Cancel();
    } catch (const boost::system::system_error& error) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CBlackWhitelistCheckRemote::CancelTimer: cancelling timer threw exception (%1%)") %
                   error.what());
    }
}

void CBlackWhitelistCheckRemote::Internal::ReceivedResponse(const rdhelper::BCommand& answer,
                                                           rdhelper::LogRepeatLimiter* limiter)
{
    const auto id = answer.GetParamString(ParamCheckId);
    if (!answer.HasParam(ParamCheckId)) {
        RD_LOG_LIMITED_IF(limiter, L"response has no guid", rdhelper::LogLevel::Error,
                          L"CBlackWhitelistCheckRemote::Internal::ReceivedResponse: response has no guid, ignoring it");
        return;
    }
    std::shared_ptr<IResultHandler> handler;
    {
        auto& table = cblackwhitelistcheckremote::Table();
        std::lock_guard lock(table.lock);
        const auto found = table.checks.find(id.value);
        if (found != table.checks.end()) {
            if (found->second) {
                CancelTimer(*found->second);
                handler = found->second->handler;
            }
            table.checks.erase(found);
        }
    }
    if (!handler)
        return;
    const auto result = answer.GetParamU8(ParamResult);
    if (answer.HasParam(ParamResult))
        handler->OnResult(result.value != 0);
    else
        handler->OnFailure(FailureNoResult);
}

} // namespace rdshared
