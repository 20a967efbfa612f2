#include "network/ProviderRegistrationRelay.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/CProcessConnector.h"
#include "network/InstantSupportCommandHandler.h"
#include "network/SecureNetworkFactory.h"
#include "network/SecureNetworkSender.h"

#include <boost/format.hpp>

namespace rdnetwork {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;
using Handler = InstantSupportCommandHandler;

ProviderRegistrationRelay::Links ProviderRegistrationRelay::Links::Defaults()
{
    Links links;
    links.send = [](uint32_t clientID, const BCommand& command, Done done) {
        const auto sender = SecureNetworkFactory::CreateSender(clientID);
        if (!sender)
            return false;
        sender->SendBCommand(Handler::kRegistrationServerID, command, std::move(done));
        return true;
    };
    links.handler = [] { return Handler::GetInstance(); };
    return links;
}

void ProviderRegistrationRelay::Handle(const BCommand& request, const std::shared_ptr<rdhelper::CProcessConnector>& sender,
                                       bool serverExists, const Links& links)
{
    const auto action = request.GetParamU32(1);
    const auto kind = request.GetParamU32(2);
    if (action.length != 4 || kind.length != 4 || !serverExists || !sender)
        return SendResponse(request, sender, false, {});
    const uint32_t clientID = sender->GetHalvornID();
    BCommand command;
    if (action.value == kActionUnregister) {
        command = BCommand(Handler::kUnregisterType, Handler::kRegistrationClass);
        command.SetParamU32(1, kind.value);
        if (kind.value == Handler::kInstantSupportService)
            if (const auto handler = links.handler ? links.handler() : nullptr)
                handler->Unregister(clientID);
    } else if (action.value == kActionRegister) {
        command = BCommand(Handler::kRegisterType, Handler::kRegistrationClass);
        command.SetParamU32(1, kind.value);
        command.SetParamBuffer(2, request.GetParam(4));
    } else {
        // A local process can send these without end. Never destroyed: its summary must not be
        // logged while the process's logging goes away.
        static auto* const limiter =
            new rdhelper::LogRepeatLimiter([] { return std::wstring(L"ProviderRegistrationRelay"); });
        RD_LOG_LIMITED(*limiter, L"unknown action", LogLevel::Error,
                       boost::wformat(L"ProviderRegistrationRelay: unknown action %1% from client %2%") % action.value %
                           clientID);
        return;
    }
    if (const auto extra = request.GetParamU32(3); extra.length == 4)
        command.SetParamU32(3, extra.value);
    // Recorded before it is sent: the service may announce a caller for the code before its answer
    // to the registration comes back here, and that caller must find the code. Forgotten again
    // when the registration does not go through, unless the client registered anew meanwhile.
    const bool recorded = action.value == kActionRegister && kind.value == Handler::kInstantSupportService;
    const auto handler = recorded && links.handler ? links.handler() : nullptr;
    if (handler)
        handler->Register(sender, request);
    const bool sent = links.send && links.send(clientID, command,
                                               [request, sender, handler, clientID](
                                                   const boost::system::error_code& error, const BCommand&) {
                                                   if (error && handler)
                                                       handler->Unregister(clientID, request);
                                                   SendResponse(request, sender, true, error);
                                               });
    if (!sent) {
        if (handler)
            handler->Unregister(clientID, request);
        SendResponse(request, sender, false, {});
    }
}

void ProviderRegistrationRelay::SendResponse(const BCommand& request,
                                             const std::shared_ptr<rdhelper::CProcessConnector>& sender,
                                             bool attempted, const boost::system::error_code& error)
{
    const auto requestNumber = request.GetParamU32(BCommand::ParamRequestId);
    if (requestNumber.length != 4)
        return;
    const uint32_t result = !attempted ? kResultNotSent : error ? kResultFailed : kResultSent;
    if (sender && sender->GetIPCAuthStatus() == rdhelper::CProcessConnector::IPCAuthAuthenticated) {
        BCommand response(kResponseType, BCommand::ClassIpcControl);
        response.SetParamU32(BCommand::ParamAnsweredRequest, requestNumber.value);
        response.SetParamU32(1, result);
        sender->SendBCommand(response);
    } else {
        RD_LOG(LogLevel::Error, L"CInterProcessNetwork::Received_ProviderRegistration_SendResponse(). Response can't "
                                L"be sent, process not connected.");
    }
}

} // namespace rdnetwork
