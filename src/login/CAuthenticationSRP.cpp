#include "login/CAuthenticationSRP.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "crypto/SRP.h"
#include "login/LoginProtocol.h"

#include <boost/format.hpp>

namespace rdshared {

using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using namespace rdauthentication;

namespace {

void LogSRPError(const wchar_t* text) { RD_LOG(rdhelper::LogLevel::Error, text); }

ByteBuffer SRPParam(const BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    return ByteBuffer(bytes.data, bytes.length, true);
}

std::shared_ptr<BCommand> NewSRPAuthenticateCommand()
{
    return std::make_shared<BCommand>(login::CmdAuthenticate, BCommand::ClassSession);
}

// Proofs are compared without an early exit, so the time taken tells nothing of where they differ.
bool SameProofBytes(const ByteBuffer& a, const ByteBuffer& b)
{
    uint8_t difference = 0;
    for (uint32_t i = 0; i < a.GetLength(); ++i)
        difference |= a.GetData()[i] ^ b.GetData()[i];
    return difference == 0;
}

} // namespace

CAuthenticationSRP_Passive::CAuthenticationSRP_Passive(const ByteBuffer& verifier, const ByteBuffer& salt)
    : m_verifier(verifier, true), m_salt(salt, true)
{
}

int CAuthenticationSRP_Passive::Step(const std::shared_ptr<BCommand>& in, std::shared_ptr<BCommand>& out)
{
    const int step = m_step;
    m_step = 4;
    switch (step) {
    case 0:
        if (m_verifier.IsEmpty() || m_salt.IsEmpty()) {
            LogSRPError(L"CAuthenticationSRP_Passive, Step_Start: PasswordVerifier/Salt empty!");
            return StepFailed;
        }
        out.reset();
        m_step = 1;
        return StepContinue;
    case 1: {
        if (!in) {
            LogSRPError(L"CAuthenticationSRP_Passive, Step_Receive_ClientData: cmdIn empty!");
            return StepFailed;
        }
        const ByteBuffer clientData = SRPParam(*in, ParamClientData);
        if (clientData.IsEmpty()) {
            LogSRPError(L"CAuthenticationSRP_Passive, Step_Receive_ClientData: clientData empty!");
            return StepFailed;
        }
        ByteBuffer challenge;
        if (!rdencrypt::SRP::CreateChallengeAndSecret(clientData, m_verifier, challenge, m_expectedProof)) {
            LogSRPError(L"CAuthenticationSRP_Passive, Step_Receive_ClientData: CreateChallengeAndSecret failed!");
            return StepFailed;
        }
        out = NewSRPAuthenticateCommand();
        out->SetParamByteBuffer(ParamServerChallenge, challenge, false);
        out->SetParamByteBuffer(ParamSalt, m_salt, false);
        m_step = 2;
        return StepContinue;
    }
    case 2: {
        if (!in) {
            LogSRPError(L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: cmdIn empty!");
            return StepFailed;
        }
        const ByteBuffer proof = SRPParam(*in, ParamClientProof);
        if (proof.IsEmpty()) {
            LogSRPError(L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret empty!");
            return StepFailed;
        }
        if (m_expectedProof.IsEmpty())
            return StepFailed;
        if (proof.GetLength() != m_expectedProof.GetLength()) {
            LogSRPError(L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret.len!=serverSecret.len");
            return StepFailed;
        }
        if (!SameProofBytes(proof, m_expectedProof)) {
            LogSRPError(L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret!=serverSecret");
            return StepFailed;
        }
        m_step = 3;
        return StepAuthenticated;
    }
    default:
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CAuthenticationSRP_Passive, invalid step %1%") % step);
        return StepFailed;
    }
}

} // namespace rdshared

namespace rdauthentication {

namespace {
void LogSRPError(const wchar_t* text) { RD_LOG(rdhelper::LogLevel::Error, text); }
} // namespace

using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using rdshared::CAuthenticationSRP_Passive;

CAuthenticationSRP_Active::CAuthenticationSRP_Active(const std::wstring& password, const std::wstring& serverIdentifier)
    : m_srp(std::make_unique<rdencrypt::SRP>(password, ByteBuffer())),
      m_password(password),
      m_serverIdentifier(serverIdentifier)
{
}

CAuthenticationSRP_Active::~CAuthenticationSRP_Active() = default;

int CAuthenticationSRP_Active::Step(const std::shared_ptr<BCommand>& in, std::shared_ptr<BCommand>& out)
{
    const int step = m_step;
    m_step = 4;
    switch (step) {
    case 0: {
        if (m_password.empty()) {
            LogSRPError(L"CAuthenticationSRP_Active, Step_Start: password is empty!");
            return StepFailed;
        }
        if (m_serverIdentifier.empty()) {
            LogSRPError(L"CAuthenticationSRP_Active, Step_Start: server identifier is empty!");
            return StepFailed;
        }
        const ByteBuffer clientData = m_srp->CreateClientData();
        if (clientData.IsEmpty()) {
            LogSRPError(L"CAuthenticationSRP_Active, Step_Start: clientData empty!");
            return StepFailed;
        }
        out = std::make_shared<BCommand>(rdshared::login::CmdAuthenticate, BCommand::ClassSession);
        out->SetParamByteBuffer(CAuthenticationSRP_Passive::ParamClientData, clientData, false);
        m_step = 1;
        return StepContinue;
    }
    case 1: {
        if (!in) {
            LogSRPError(L"CAuthenticationSRP_Active, Step_Receive_ServerChallenge: cmdIn empty!");
            return StepFailed;
        }
        const rdhelper::ByteArrayTuple challengeBytes = in->GetParam(CAuthenticationSRP_Passive::ParamServerChallenge);
        const rdhelper::ByteArrayTuple saltBytes = in->GetParam(CAuthenticationSRP_Passive::ParamSalt);
        const ByteBuffer challenge(challengeBytes.data, challengeBytes.length, true);
        const ByteBuffer salt(saltBytes.data, saltBytes.length, true);
        if (challenge.IsEmpty()) {
            LogSRPError(L"CAuthenticationSRP_Active, Step_Receive_ServerChallenge: serverChallenge empty!");
            return StepFailed;
        }
        if (salt.IsEmpty()) {
            LogSRPError(L"CAuthenticationSRP_Active, Step_Receive_ServerChallenge: salt empty!");
            return StepFailed;
        }
        ByteBuffer proof;
        if (!m_srp->FinishLogin(challenge, salt, m_serverIdentifier, proof)) {
            LogSRPError(L"CAuthenticationSRP_Active, Step_Receive_ServerChallenge: FinishLogin() failed!");
            return StepFailed;
        }
        out = std::make_shared<BCommand>(rdshared::login::CmdAuthenticate, BCommand::ClassSession);
        out->SetParamByteBuffer(CAuthenticationSRP_Passive::ParamClientProof, proof, false);
        m_step = 3;
        return StepAuthenticated;
    }
    default:
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CAuthenticationSRP_Active, invalid step %1%") % step);
        return StepFailed;
    }
}

} // namespace rdauthentication
