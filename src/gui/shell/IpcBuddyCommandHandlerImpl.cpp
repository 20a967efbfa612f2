#include "gui/shell/IpcBuddyCommandHandlerImpl.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "ipc/InterProcessBase.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <string>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

namespace ipcbuddycommandhandlerimpl {
namespace {

rdhelper::LogRepeatLimiter& RefusedLog()
{
    static rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"IpcBuddyCommandHandler"); }};
    return log;
}

} // namespace
} // namespace ipcbuddycommandhandlerimpl

IpcBuddyCommandHandlerImpl::IpcBuddyCommandHandlerImpl(std::weak_ptr<InterProcessBase> link, std::weak_ptr<CBListRoot> root,
                                                       Backlog backlog)
    : m_link(std::move(link)), m_root(std::move(root)), m_waiting({backlog.maxBytes, backlog.maxCommands})
{
}

void IpcBuddyCommandHandlerImpl::HandleBuddyCommand(const std::shared_ptr<BCommand>& command)
{
    // The contacts list and its interface live on the main thread; this thread never waits, and
    // what waits there is bounded. Only this thread adds to the backlog.
    const uint64_t size = command->GetSerializedSize64();
    std::shared_ptr<void> share = m_waiting.Take(size);
    if (!share) {
        RD_LOG_LIMITED(ipcbuddycommandhandlerimpl::RefusedLog(), L"dropped, too much waits", rdhelper::LogLevel::Error,
                       boost::wformat(L"IpcBuddyCommandHandler: BuddyCommand %1% of %2% bytes dropped, %3% commands of "
                                      L"%4% bytes wait for the main thread") %
                           unsigned(command->GetType()) % size % m_waiting.Items() % m_waiting.Bytes());
        return;
    }
    // Its share goes when the call has run, or when a loop that ends drops it unrun.
    CMainThreadCall::RunOrPost([command, share = std::move(share)] {
        CBuddyClientReceive::ProcessCommand(command);
    });
}

void IpcBuddyCommandHandlerImpl::HandleAccountInfoRequest(const BCommand& request)
{
    const uint32_t destination = request.GetParamU32(kParamAnswerProcessType).value;
    // The answer goes where the request says, but only back to the process that asked, as the
    // service stamped it: another process's pending request must not get it.
    if (const auto sender = request.GetParamU32(InterProcessBase::ParamSenderType);
        sender.length && sender.value != destination) {
        RD_LOG_LIMITED(ipcbuddycommandhandlerimpl::RefusedLog(), L"refused, answer to another process",
                       rdhelper::LogLevel::Warning,
                       boost::wformat(L"IpcBuddyCommandHandler: Control_BuddyAccountInfo of process type %1% not "
                                      L"answered, it names process type %2%") %
                           sender.value % destination);
        return;
    }
    const std::shared_ptr<CBListRoot> root = m_root.lock();
    BCommand answer(request.GetType(), BCommand::ClassIpcControl);
    if (const auto requestId = request.GetParamU32(BCommand::ParamRequestId); requestId.length)
        answer.SetParamU32(BCommand::ParamAnsweredRequest, requestId.value);
    if (const uint32_t contact = request.GetParamU32(kParamContactAccountId).value; contact != 0) {
        const std::wstring fallback = request.GetParamString(kParamFallbackName).value;
        answer.SetParamString(kParamName, root ? root->GetBuddyDisplayName(contact, fallback)
                                               : (fallback.empty() ? CBListRoot::kUnknownUser : fallback));
    } else {
        const rdbuddytypes::tAccountProperties account = root ? root->GetAccountData() : rdbuddytypes::tAccountProperties{};
        answer.SetParamU32(kParamAccountId, account.accountId);
        answer.SetParamString(kParamDisplayName, account.displayName);
        answer.SetParamString(kParamName, account.accountName);
    }
    if (const auto link = m_link.lock())
        link->SendCommand(answer, destination, {}, 0, false);
}

} // namespace rdgui
