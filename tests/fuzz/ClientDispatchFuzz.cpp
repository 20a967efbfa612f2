// The partner's session commands as the client session dispatches them, in any connection mode
// and wrapped in combined commands nested up to past their limit: nothing the partner sends
// crashes the dispatcher or lets the nesting run deeper than its limit.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

#include <cstdlib>

namespace {

constexpr uint32_t kSession = 7501;
constexpr uint32_t kModes[] = {1, 5, 6, 7, 9};

std::shared_ptr<rdhelper::BCommand> Wrap(const std::shared_ptr<rdhelper::BCommand>& part)
{
    auto combined = std::make_shared<rdhelper::BCommand>(rdgui::CClient::kTypeCombined, rdhelper::BCommand::ClassSession);
    rdhelper::ByteArrayTuple bytes(part->GetSerializedSize(), std::make_shared<uint8_t[]>(part->GetSerializedSize()));
    part->SerializeInto(bytes.data.get());
    combined->SetParamBuffer(rdgui::CClient::kParamCombinedParts, bytes);
    return combined;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::SetModuleType(1);
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    params->SetConnectionMode(kModes[input.Byte() % std::size(kModes)]);
    const int wraps = input.Byte() % 7;
    const auto client = rdgui::CClient::Create(params);
    client->Init();
    client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(kSession), false);
    size_t got = 0;
    const uint8_t* rest = input.Take(size, got);
    auto command = std::make_shared<rdhelper::BCommand>();
    if (command->TryDeserialize(rest, int32_t(got)) == 0)
        command = std::make_shared<rdhelper::BCommand>(rest && got ? rest[0] : 0, rdhelper::BCommand::ClassSession);
    for (int i = 0; i < wraps; ++i)
        command = Wrap(command);
    if (!client->Received_RDCommand(command))
        std::abort();
    client->Stop(false);
    if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
        socket->Close(true);
    return 0;
}
