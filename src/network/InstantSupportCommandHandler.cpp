#include "network/InstantSupportCommandHandler.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/SharedInstance.h"
#include "network/CInterProcessNetwork.h"
#include "network/DummyProcessConnectorForInstantSupportRegistration.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettings.h"

#include <mutex>

namespace rdnetwork {

namespace {

constinit rdhelper::SharedInstance<InstantSupportCommandHandler> g_instance;

std::mutex& CreationLock()
{
    static std::mutex lock;
    return lock;
}

uint32_t OwnClientID()
{
    const auto settings = ClientSettingsInstance.Get();
    return settings ? static_cast<uint32_t>(settings->GetInt(rdhelper::Settings::kClientID)) : 0;
}

} // namespace

InstantSupportCommandHandler::InstantSupportCommandHandler() = default;

InstantSupportCommandHandler::~InstantSupportCommandHandler() = default;

std::shared_ptr<InstantSupportCommandHandler> InstantSupportCommandHandler::GetInstance()
{
    if (auto existing = g_instance.Get())
        return existing;
    std::lock_guard held(CreationLock());
    if (auto existing = g_instance.Get())
        return existing;
    std::shared_ptr<InstantSupportCommandHandler> made(new InstantSupportCommandHandler);
    g_instance.Set(made);
    return made;
}

std::shared_ptr<InstantSupportCommandHandler> InstantSupportCommandHandler::GetExistingInstance()
{
    return g_instance.Get();
}

void InstantSupportCommandHandler::ReleaseInstance()
{
    g_instance.Reset();
}

void InstantSupportCommandHandler::SendProviderRegistrationAfterRemoteReboot(uint32_t codeNumber)
{
    rdhelper::BCommand data(kRegistrationDataType, kRegistrationDataClass);
    data.SetParamU32(1, codeNumber);
    rdhelper::BCommand registration(kProviderRegistrationType, rdhelper::BCommand::ClassIpcControl);
    registration.SetParamU32(rdhelper::BCommand::ParamRequestId, 1);
    registration.SetParamU32(1, 0);
    registration.SetParamU32(2, kInstantSupportService);
    registration.SetParamBuffer(4, data.Serialize());

    const std::shared_ptr<CInterProcessNetwork> processes = InterProcessNetworkInstance.Get();
    if (!processes) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"InstantSupportCommandHandler::SendProviderRegistrationAfterRemoteReboot: IPC_Network is NULL");
        return;
    }
    processes->Received_ProviderRegistration(registration,
                                             DummyProcessConnectorForInstantSupportRegistration::Create(OwnClientID()));
}

} // namespace rdnetwork
