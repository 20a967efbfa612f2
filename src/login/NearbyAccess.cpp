#include "login/NearbyAccess.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"
#include "session/CFileManager.h"

#include <boost/format.hpp>

namespace rdshared {

using rdhelper::BCommand;
using namespace rdauthentication;

NearbyAccess::NearbyAccess(const rdhelper::ByteArrayTuple& serialised)
{
    const BCommand command = BCommand::FromBuffer(serialised);
    if (command.GetParamU8(BCommand::ParamCommandClass).value != CommandClass || command.GetType() != CommandType) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"NearbyAccess::NearbyAccess(): Invalid command %1%") % command.ToString());
        return;
    }
    if (const auto protocol = command.GetParamU32(ParamProtocol); protocol.length)
        m_protocol = protocol.value;
    if (const auto secret = command.GetParamString(ParamSecret); secret.length)
        m_secret = secret.value;
}

rdhelper::ByteArrayTuple NearbyAccess::Serialize() const
{
    BCommand command(CommandType, CommandClass);
    command.SetParamU32(ParamProtocol, m_protocol);
    command.SetParamString(ParamSecret, m_secret);
    return command.Serialize();
}

AuthenticationNearbyPassive::AuthenticationNearbyPassive(std::wstring ownSecret, AskFunction ask)
    : m_ownSecret(std::move(ownSecret)), m_ask(std::move(ask))
{
}

AuthenticationNearbyPassive::AuthenticationNearbyPassive(std::unique_ptr<AskForConfirmationConfig> config,
                                                         uint32_t answeringAccountId,
                                                         std::function<bool(uint32_t kind)> connectionWarning)
{
    // The config lives as long as the method: the question reads it.
    std::shared_ptr<const AskForConfirmationConfig> owned = std::move(config);
    if (!owned)
        return;
    m_ownSecret = owned->GetNearbyText();
    AskForConfirmationServer::ConfirmStep confirm;
    if (connectionWarning)
        confirm = [warning = std::move(connectionWarning)](int kind) { return warning(uint32_t(kind)); };
    m_ask = [owned, answeringAccountId, confirm](std::shared_ptr<BCommand>& refusal) {
        return AskForConfirmationServer::Ask(*owned, confirm, answeringAccountId, refusal);
    };
}

namespace nearby {

// Without an early exit, so that the time taken tells nothing of where the secrets differ.
bool SameSecret(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    wchar_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= a[i] ^ b[i];
    return difference == 0;
}

} // namespace nearby

int AuthenticationNearbyPassive::Step(const std::shared_ptr<BCommand>& in, std::shared_ptr<BCommand>& out)
{
    switch (m_step) {
    case 0:
        m_step = 1;
        return StepContinue;
    case 1: {
        if (!in) {
            RD_LOG(rdhelper::LogLevel::Error, L"AuthenticationNearbyPassive, Step_AskForConfirmation: empty cmdIn");
            return StepFailed;
        }
        const NearbyAccess presented(in->GetParam(NearbyAccess::ParamInAuthenticate));
        if (!presented.HasProtocol()) {
            RD_LOG(rdhelper::LogLevel::Error,
                   L"AuthenticationNearbyPassive, Step_Start: no access protocol specified!");
            return StepFailed;
        }
        const std::wstring secret = presented.GetSecret();
        if (secret.empty()) {
            RD_LOG(rdhelper::LogLevel::Error, L"AuthenticationNearbyPassive, Step_Start: shared secret is empty!");
            return StepFailed;
        }
        if (m_ownSecret.empty()) {
            RD_LOG(rdhelper::LogLevel::Error,
                   L"AuthenticationNearbyActive, Step_Start: own nearby authentication is empty!");
            return StepFailed;
        }
        m_step = 2;
        if (!nearby::SameSecret(secret, m_ownSecret))
            return StepRefused;
        if (!m_ask)
            return StepFailed;
        std::shared_ptr<BCommand> refusal;
        const int result = m_ask(refusal);
        if (refusal)
            out = refusal;
        return result;
    }
    default:
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"AuthenticationNearbyActive, invalid step %1%") % m_step);
        return StepFailed;
    }
}

std::optional<std::wstring> FileSizeFormatter::StringForObjectValue(const std::any& object)
{
    const auto* count = std::any_cast<uint64_t>(&object);
    if (!count)
        return std::nullopt;
    return rdclientbase::CFileManager::FormatSize(*count, 0, rdclientbase::CFileManager::kAllDigits, 1000, true);
}

} // namespace rdshared
