#include "gui/account/CommandResponseHandler.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "ui/kit/IDispatcher.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <chrono>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace rdguibackend::Detail {

namespace commandresponse {

uint32_t NowMs() { return uint32_t(rdplatform::MonotonicClock::NowMilliseconds()); }

uint32_t TimeoutFor(uint8_t commandType)
{
    return commandType == CommandResponseHandler::kTypeLogin ? CommandResponseHandler::kLoginTimeoutMs
                                                             : CommandResponseHandler::kTimeoutMs;
}

} // namespace commandresponse

CommandResponseHandler::CommandResponseHandler(std::shared_ptr<rdclientbase::IDispatcher> dispatcher,
                                               SenderCheck fromService)
    : m_dispatcher(std::move(dispatcher)), m_fromService(std::move(fromService))
{
}

CommandResponseHandler::~CommandResponseHandler() = default;

void CommandResponseHandler::RegisterRequest(const rdhelper::BCommand& request, RequestSuccess success,
                                             RequestError error, RequestTimeout timeout)
{
    const uint32_t number = request.GetParamU32(rdhelper::BCommand::ParamRequestId).value;
    const uint8_t type = request.GetType();
    std::lock_guard lock(m_lock);
    m_pending[number] =
        PendingRequest{type, commandresponse::NowMs(), std::move(success), std::move(error), std::move(timeout)};
    // A login re-arms at once: its wait is longer than anything already tracked.
    if (m_pending.size() == 1 || type == kTypeLogin)
        ArmFor(number, commandresponse::TimeoutFor(type));
}

PendingRequest CommandResponseHandler::TakePendingRequest(uint32_t requestNumber)
{
    return Take(requestNumber).value_or(PendingRequest{});
}

std::optional<PendingRequest> CommandResponseHandler::Take(uint32_t requestNumber)
{
    std::lock_guard lock(m_lock);
    const auto found = m_pending.find(requestNumber);
    if (found == m_pending.end())
        return std::nullopt;
    PendingRequest taken = std::move(found->second);
    m_pending.erase(found);
    if (m_pending.empty())
        DropTimer();
    else
        ArmForEarliest();
    return taken;
}

void CommandResponseHandler::CancelAll()
{
    // The callbacks may hold the last owner of this handler's Sender: they go after the lock.
    std::map<uint32_t, PendingRequest> dropped;
    std::lock_guard lock(m_lock);
    DropTimer();
    dropped.swap(m_pending);
}

void CommandResponseHandler::DropTimer()
{
    // Made again by the next request: an idle handler, which may outlive the I/O service at the
    // program's end, holds nothing of it.
    if (!m_timer)
        return;
    m_timer->Cancel();
    m_timer.reset();
}

std::size_t CommandResponseHandler::GetPendingCount() const
{
    std::lock_guard lock(m_lock);
    return m_pending.size();
}

void CommandResponseHandler::ArmFor(uint32_t requestNumber, uint32_t afterMs)
{
    if (!m_timer) {
        boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
        if (!service)
            return;
        m_timer = std::make_unique<rdhelper::CDeadlineTimer>(*service);
    }
    m_timer->ExpiresAfter(std::chrono::milliseconds(afterMs));
    // The wait keeps the handler alive: a Sender that lets go meanwhile cancels it first.
    std::shared_ptr<CommandResponseHandler> self = weak_from_this().lock();
    if (!self)
        return;
    m_timer->AsyncWait([self = std::move(self), requestNumber](const boost::system::error_code& result) {
        self->OnTimeout(result, requestNumber);
    });
}

void CommandResponseHandler::ArmForEarliest()
{
    // Deadlines compared as signed distances from now, so that the 32-bit clock may wrap; one
    // already passed is due at once.
    const uint32_t now = commandresponse::NowMs();
    uint32_t earliest = 0;
    int64_t remaining = std::numeric_limits<int64_t>::max();
    for (const auto& [number, request] : m_pending) {
        const int32_t left = int32_t(request.registeredAt + commandresponse::TimeoutFor(request.commandType) - now);
        if (left < remaining) {
            remaining = left;
            earliest = number;
        }
    }
    ArmFor(earliest, remaining < 0 ? 0 : uint32_t(remaining));
}

void CommandResponseHandler::Post(std::function<void()> job) const
{
    if (m_dispatcher)
        m_dispatcher->Post(std::move(job));
}

void CommandResponseHandler::OnTimeout(const boost::system::error_code& result, uint32_t requestNumber)
{
    if (result == boost::asio::error::operation_aborted)
        return;
    std::map<uint32_t, PendingRequest> dropped;  // destroyed after the lock, as in CancelAll
    std::lock_guard lock(m_lock);
    if (m_pending.count(requestNumber) == 0)
        return;
    // The answers are taken as lost: every waiting request ends here, in the order of its number.
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Warning)
        rdhelper::Log(boost::wformat(L"CommandResponseHandler::OnTimeout: request %1% unanswered, %2% requests "
                                     L"time out") %
                          requestNumber % m_pending.size(),
                      rdhelper::LogLevel::Warning);
    for (const auto& [number, request] : m_pending)
        if (request.timeout)
            Post([timeout = request.timeout, type = request.commandType] { timeout(type); });
    DropTimer();
    dropped.swap(m_pending);
}

bool CommandResponseHandler::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return false;
    if (m_fromService && !m_fromService(*command))
        return false;  // the contacts list's handler counts and drops it
    const uint32_t number = command->GetParamU32(kParamAnsweredRequest).value;
    std::optional<PendingRequest> taken = Take(number);
    if (!taken) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"CommandResponseHandler::HandleIpcCommand: answer %1% (type %2%) to no pending "
                              L"request") %
                   number % unsigned(command->GetType()));
        return false;
    }
    PendingRequest& request = *taken;
    const std::wstring text = GetResponseText(*command);
    const uint32_t errorId = command->GetParamU32(kParamErrorId).value;
    if (errorId != 0) {
        if (request.error) {
            ErrorCode error(int32_t(command->GetParamU32(kParamMessageNumber).value), 2, text);
            Post([callback = std::move(request.error), command, error = std::move(error)] {
                callback(command, error);
            });
        }
    } else if (request.success) {
        Post([callback = std::move(request.success), command, text] { callback(command, text); });
    }
    return true;
}

void CommandResponseHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassAccount][kPriority].insert(std::begin(kAnswerTypes), std::end(kAnswerTypes));
}

std::wstring CommandResponseHandler::GetResponseText(const rdhelper::BCommand& answer)
{
    const auto number = answer.GetParamU32(kParamMessageNumber);
    return ServerMessageText(number.length != 0 ? std::optional<uint32_t>(number.value) : std::nullopt,
                             answer.GetParamString(kParamText).value);
}

void CommandResponseHandler::HandleSecureNetworkResponse(const SecureSuccess& success, const SecureError& error,
                                                         const boost::system::error_code& result,
                                                         const rdhelper::BCommand& answer)
{
    if (result) {
        Post([error, result] {
            if (error)
                error(result);
        });
        return;
    }
    // The channel keeps its own answer object: the callback gets a copy of it.
    Post([success, copy = std::make_shared<rdhelper::BCommand>(answer)] {
        if (success)
            success(copy);
    });
}

void CommandResponseHandler::HandleProviderResponse(const ProviderCallback& callback,
                                                    const boost::system::error_code& result,
                                                    const rdhelper::BCommand& answer)
{
    Post([callback, result, copy = answer] {
        if (callback)
            callback(result, copy);
    });
}

CommandResponseHandler::SenderCheck MakeServiceSenderCheck(
    const std::shared_ptr<rdinterprocessbase::InterProcessBase>& ipc)
{
    const auto gui = std::dynamic_pointer_cast<rdgui::InterProcessGUI>(ipc);
    if (!gui)
        return {};
    return [weak = std::weak_ptr<rdgui::InterProcessGUI>(gui)](const rdhelper::BCommand& command) {
        const auto link = weak.lock();
        return link && link->IsTrustedServiceCommand(command);
    };
}

std::shared_ptr<CommandResponseHandler> CreateCommandResponseHandler(
    const std::shared_ptr<rdinterprocessbase::InterProcessBase>& ipc,
    const std::shared_ptr<rdclientbase::IDispatcher>& dispatcher)
{
    auto handler =
        rdinterprocessbase::MakeIpcCommandHandler<CommandResponseHandler>(dispatcher, MakeServiceSenderCheck(ipc));
    rdinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(handler, ipc);
    return handler;
}

} // namespace rdguibackend::Detail
