#include "gui/shell/IpcCameraCommandHandler.h"

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "media/CCamera.h"

#include <utility>

namespace rdgui {

using rdhelper::BCommand;

std::shared_ptr<IpcCameraCommandHandler>
IpcCameraCommandHandler::Create(const std::weak_ptr<rdmultimedia::CCamera>& camera,
                                const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcCameraCommandHandler>(camera);
    RegisterForCommands(handler, link);
    return handler;
}

IpcCameraCommandHandler::IpcCameraCommandHandler(std::weak_ptr<rdmultimedia::CCamera> camera)
    : m_camera(std::move(camera))
{
}

IpcCameraCommandHandler::~IpcCameraCommandHandler() = default;

bool IpcCameraCommandHandler::HandleCommand(const BCommand& command)
{
    if (command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl ||
        command.GetType() != kTypeReconnectState)
        return false;
    HandleIgnoreParticipant(command);
    return true;
}

bool IpcCameraCommandHandler::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    return command && HandleCommand(*command);
}

void IpcCameraCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassSessionControl][kPriority].insert(kTypeReconnectState);
}

void IpcCameraCommandHandler::HandleIgnoreParticipant(const BCommand& command)
{
    const auto interrupted = command.GetParamBool(kParamInterrupted);
    if (command.GetParamU32(BCommand::ParamSessionId).length == 0 || interrupted.length == 0)
        return;
    // The zero participant when the identifier is absent.
    const auto participant = rdhelper::ParticipantIdentifier::FromBuffer(command.GetParam(kParamParticipant));
    if (const auto camera = m_camera.lock())
        camera->IgnoreParticipant(participant, interrupted.value);
}

} // namespace rdgui
