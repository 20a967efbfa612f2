// The controlling side of a session login, step by step, on a pseudo socket: it reads the
// incoming side's greeting and answers it, exchanges the information commands, proves a password
// by SRP (also the stored passwords the incoming side asks for one by one), answers a challenge
// with a digest, presents nearby access, waits for the verdict and sends the connection mode. A test runs the steps it needs on a
// thread of its own and can replace what the peer sends to provoke faults.
#pragma once

#include "core/BCommand.h"
#include "crypto/HashHandle.h"
#include "login/CAuthenticationSRP.h"
#include "session/CConnectParam.h"
#include "login/CLogin.h"
#include "session/CPseudoSocket.h"
#include "login/LoginProtocol.h"
#include "login/NearbyAccess.h"
#include "support/TestPublicKeyProver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdtest {

class TestControllingPeer : public rdshared::CLogin {
public:
    // Registers the socket of `sessionId`.
    explicit TestControllingPeer(uint32_t sessionId) : CLogin({})
    {
        m_socket = rdshared::CPseudoSocket::GetOrCreate(sessionId);
        m_connectParam = std::make_shared<rdshared::CConnectParam>();
        m_connectParam->SessionID = sessionId;
    }

    // What the peer answers the greeting with (12 bytes are sent as given).
    std::string greeting = rdshared::login::FormatVersionGreeting(10, 0);
    // The partner's greeting text and the numbers parsed from it.
    std::string partnerGreeting;
    int partnerMajor = -1;
    int partnerMinor = -1;
    std::shared_ptr<rdhelper::BCommand> partnerInfo;
    // Changes the own information command before it is sent.
    std::function<void(rdhelper::BCommand&)> editInfo;
    // SRP exchanges run for stored passwords of the incoming side.
    int storedPasswordExchanges = 0;

    // A login::GreetingResult, or -1 when the first command was not a greeting.
    int Greeting()
    {
        const auto command = ReadFromPartner();
        if (!command || command->GetType() != rdshared::login::CmdNegotiateVersion)
            return -1;
        const rdhelper::ByteArrayTuple text = command->GetParam(1);
        if (text.length != rdshared::login::GreetingLength)
            return rdshared::login::GreetingError;
        partnerGreeting.assign(reinterpret_cast<const char*>(text.data.get()), text.length);
        rdhelper::BCommand answer(rdshared::login::CmdNegotiateVersion, rdhelper::BCommand::ClassSession);
        answer.SetParam(1, greeting.data(), static_cast<int32_t>(greeting.size()));
        if (!SendToPartner(answer))
            return rdshared::login::GreetingError;
        return rdshared::login::ParseVersionGreeting(text.data.get(), text.length, partnerMajor, partnerMinor);
    }

    // Sends the controlling side's information command and reads the partner's.
    bool Information(uint32_t mode)
    {
        const auto info = MakeInfoCommand();
        info->SetParamString(3, L"EN");
        info->SetParamU32(2, mode);
        info->SetParamU32(17, 10);
        info->SetParamBool(19, false);
        info->SetParamUInt64(23, 31);
        info->SetParamBool(13, true);
        if (editInfo)
            editInfo(*info);
        if (!SendToPartner(*info, rdshared::login::SendClassControllingInfo))
            return false;
        partnerInfo = ReadFromPartner();
        if (!partnerInfo || partnerInfo->GetType() != rdshared::login::CmdInfo)
            return false;
        m_connectParam->SetConnectionMode(mode);
        rdshared::login::ReadIncomingInfo(*partnerInfo, *m_connectParam);
        return true;
    }

    // The active SRP method with the password; a step result.
    int Srp(const std::wstring& password, const std::wstring& identifier)
    {
        SetAuthenticationMethod(std::make_unique<rdauthentication::CAuthenticationSRP_Active>(password, identifier));
        return RunAuthenticationMethod({});
    }

    // The digest that answers a challenge for a password known to both sides.
    static rdhelper::ByteBuffer PasswordResponse(const rdhelper::ByteArrayTuple& challenge, const std::wstring& password)
    {
        const rdhelper::HashHandle md5 = rdhelper::CreateMD5();
        rdhelper::HashUpdate(md5, challenge.data.get(), challenge.length);
        rdhelper::HashUpdateString(md5, password);
        uint32_t length = 0;
        const auto digest = rdhelper::HashFinal(md5, length);
        return rdhelper::ByteBuffer(digest, length, true);
    }

    // Answers each announced SRP exchange (parameter 23) with the password and the identifier the
    // incoming side names (parameter 24); the first other command, or null when the socket closed.
    std::shared_ptr<rdhelper::BCommand> ProveStoredPassword(const std::wstring& password)
    {
        for (;;) {
            const auto command = ReadFromPartner();
            if (!command || command->GetParamU8(23).value != 1)
                return command;
            ++storedPasswordExchanges;
            Srp(password, command->GetParamString(24).value);
        }
    }

    // Presents nearby access: an authenticate command of type 8 with the serialised value.
    bool Nearby(uint32_t protocol, const std::wstring& secret)
    {
        rdhelper::BCommand command(rdshared::login::CmdAuthenticate, rdhelper::BCommand::ClassSession);
        command.SetParamU32(26, 8);
        command.SetParamBuffer(rdshared::NearbyAccess::ParamInAuthenticate,
                               rdshared::NearbyAccess(protocol, secret).Serialize());
        return SendToPartner(command);
    }

    // The public-key proof of a management identity; a step result (0 once the verifying side
    // ended the exchange early). The prover stays the peer's method, so its fields can be read.
    int PublicKey(std::unique_ptr<TestPublicKeyProver> prover)
    {
        SetAuthenticationMethod(std::move(prover));
        return RunAuthenticationMethod({});
    }

    // Sends a hand-made authentication command in place of a method's.
    bool SendAuthenticate(rdhelper::BCommand& command) { return SendToPartner(command); }
    std::shared_ptr<rdhelper::BCommand> Read() { return ReadFromPartner(); }

    // The incoming side's verdict: 1 authenticated, 0 rejected, -1 no verdict came.
    int Verdict()
    {
        for (;;) {
            const auto command = ReadFromPartner();
            if (!command)
                return -1;
            const auto result = command->GetParamU32(2);
            if (command->GetType() == rdshared::login::CmdAuthenticate && result.length)
                return static_cast<int>(result.value);
        }
    }

    bool ConnectionMode(uint32_t mode)
    {
        rdhelper::BCommand command(rdshared::login::CmdConnectionMode, rdhelper::BCommand::ClassSession);
        command.SetParamU32(0, mode);
        return SendToPartner(command);
    }
};

} // namespace rdtest
