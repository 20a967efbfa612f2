#include "ipc/AuthenticationPublicKey.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"

namespace rdauthentication {
namespace {

constexpr char kMethodLabel[] = "RondelmarkAuthenticationPublicKey";
static_assert(sizeof kMethodLabel - 1 == AuthenticationPublicKey::kMethodLabelLength);

std::shared_ptr<rdhelper::BCommand> MakeAuthenticationCommand()
{
    return std::make_shared<rdhelper::BCommand>(AuthenticationPublicKey::CommandAuthentication,
                                                rdhelper::BCommand::ClassSession);
}

} // namespace

rdhelper::BCommand AuthenticationPublicKey::GetPayload(const std::shared_ptr<const rdhelper::BCommand>& received)
{
    if (!received || !received->HasParam(ParamPayload))
        return rdhelper::BCommand();
    rdhelper::BCommand payload;
    try {
        payload.Deserialize(received->GetParam(ParamPayload));
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(L"AuthenticationPublicKey::GetPayload: Could not parse AuthPayload to BCommand", e);
        return rdhelper::BCommand();
    }
    return payload;
}

std::shared_ptr<rdhelper::BCommand> AuthenticationPublicKey::MakePayloadCommand(const rdhelper::BCommand& payload)
{
    auto command = MakeAuthenticationCommand();
    command->SetParamBuffer(ParamPayload, payload.Serialize());
    return command;
}

std::shared_ptr<rdhelper::BCommand> AuthenticationPublicKey::MakeAuthenticationFlagCommand()
{
    auto command = MakeAuthenticationCommand();
    command->SetParamU8(ParamAuthenticationFlag, 1);
    return command;
}

const rdhelper::ByteBuffer& AuthenticationPublicKey::GetMethodLabel()
{
    // Never destroyed, so that code running at exit may still use it.
    static const auto* label = new rdhelper::ByteBuffer(kMethodLabel, kMethodLabelLength);
    return *label;
}

namespace {
// Made before main, whichever static initialiser asks first.
[[maybe_unused]] const rdhelper::ByteBuffer& gMethodLabel = AuthenticationPublicKey::GetMethodLabel();
} // namespace

} // namespace rdauthentication
