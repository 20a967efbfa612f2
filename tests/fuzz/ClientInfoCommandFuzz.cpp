// The partner's Info command as the client session reads it and answers it: any Info is read
// without a crash, answered with this side's Info, and leaves the session's mode as it was.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

#include <cstdlib>

namespace {
constexpr uint32_t kSession = 7502;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::SetModuleType(1);
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    const auto client = rdgui::CClient::Create(params);
    client->Init();
    client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(kSession), false);
    auto info = std::make_shared<rdhelper::BCommand>();
    if (info->TryDeserialize(data, int32_t(size)) == 0)
        info = std::make_shared<rdhelper::BCommand>();
    info->SetType(rdgui::CClient::kTypeInfo);
    info->SetParamU8(rdhelper::BCommand::ParamCommandClass, rdhelper::BCommand::ClassSession);
    client->Received_RDCommand(info);
    if (params->GetConnectionMode() != rdshared::CConnectParam::ModeRemoteControl)
        std::abort();
    client->Stop(false);
    if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
        socket->Close(true);
    return 0;
}
