// The incoming side of a session login as a script, on a pseudo socket, for what a real incoming
// login never says: a greeting of any bytes (an old "RFB" one, a wrong length), an information
// answer that names another connection mode, the elevated restart and its refusal, every refusal
// reason, the notices of type 47, challenges with their retry kinds and SRP exchanges that prove
// nothing. Each Send puts one command in the controlling socket's queue at once (the pair link
// delivers it on the sending thread), so a test may queue a whole script before the login reads it.
//   rdtest::ScriptedLoginPartner partner(incomingId);
//   partner.Greet("RD 010.000");
//   partner.Refuse(3);
#pragma once

#include "core/BCommand.h"
#include "crypto/HashHandle.h"
#include "crypto/SRP.h"
#include "login/CAuthenticationSRP.h"
#include "session/CConnectParam.h"
#include "login/CLogin.h"
#include "session/CPseudoSocket.h"
#include "login/LoginProtocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rdtest {

class ScriptedLoginPartner : public rdshared::CLogin {
public:
    // Registers the socket of `sessionId`; every read waits at most `readLimit`.
    explicit ScriptedLoginPartner(uint32_t sessionId, std::chrono::milliseconds readLimit = std::chrono::seconds(20))
        : CLogin({})
    {
        m_socket = rdshared::CPseudoSocket::GetOrCreate(sessionId);
        m_connectParam = std::make_shared<rdshared::CConnectParam>();
        m_connectParam->SessionID = sessionId;
        SetReadLimit(readLimit);
    }
    ~ScriptedLoginPartner() override
    {
        if (m_socket)
            m_socket->Close(false);
    }

    // A greeting of exactly these bytes as parameter 1, with the optional text as parameter 2.
    bool GreetBytes(const std::string& bytes, const std::optional<std::wstring>& text = std::nullopt)
    {
        rdhelper::BCommand greeting(rdshared::login::CmdNegotiateVersion, rdhelper::BCommand::ClassSession);
        greeting.SetParam(1, bytes.data(), static_cast<int32_t>(bytes.size()));
        if (text)
            greeting.SetParamString(2, *text);
        return SendToPartner(greeting);
    }
    // The text padded with zero bytes to the greeting's 12.
    bool Greet(const std::string& text, const std::optional<std::wstring>& extra = std::nullopt)
    {
        std::string bytes = text;
        bytes.resize(rdshared::login::GreetingLength, '\0');
        return GreetBytes(bytes, extra);
    }
    // The incoming side's information answer, changed by `edit` before it goes.
    bool SendInfo(const std::function<void(rdhelper::BCommand&)>& edit = {})
    {
        const auto info = MakeInfoCommand();
        if (edit)
            edit(*info);
        return SendToPartner(*info);
    }
    // A greeting of this program's version and the information answer.
    bool Open()
    {
        return Greet(rdshared::login::FormatVersionGreeting(rdshared::login::ProtocolMajor,
                                                          rdshared::login::ProtocolMinor)) &&
               SendInfo();
    }

    // Authenticate commands (type 5) of the incoming side.
    static rdhelper::BCommand Authenticate() { return {rdshared::login::CmdAuthenticate, rdhelper::BCommand::ClassSession}; }
    bool Verdict(uint32_t result)
    {
        auto command = Authenticate();
        command.SetParamU32(2, result);
        return SendToPartner(command);
    }
    bool Refuse(uint32_t reason, std::optional<uint32_t> detail = std::nullopt)
    {
        auto command = Authenticate();
        command.SetParamU32(4, reason);
        if (detail)
            command.SetParamU32(5, *detail);
        return SendToPartner(command);
    }
    // The partner restarts with raised rights; `quiet`: the login is to end without reconnecting.
    bool Restart(bool quiet = false)
    {
        auto command = Authenticate();
        command.SetParamBool(9, true);
        if (quiet)
            command.SetParamBool(17, true);
        return SendToPartner(command);
    }
    bool RestartDenied()
    {
        auto command = Authenticate();
        command.SetParamBool(15, true);
        return SendToPartner(command);
    }
    // A challenge; `retryKind` present asks for a new password (parameters 3 and 14).
    bool Challenge(const std::string& bytes, std::optional<uint32_t> retryKind = std::nullopt)
    {
        auto command = Authenticate();
        command.SetParam(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        if (retryKind) {
            command.SetParamU32(3, 4);
            command.SetParamU32(14, *retryKind);
        }
        return SendToPartner(command);
    }
    // The announcement of an SRP exchange for the identity.
    bool AnnounceSrp(const std::wstring& identity)
    {
        auto command = Authenticate();
        command.SetParamBool(23, true);
        command.SetParamString(24, identity);
        return SendToPartner(command);
    }
    // The passive side's challenge of an SRP exchange without reading the partner's first step:
    // random numbers that prove nothing, or none (an empty salt makes the partner's step fail).
    bool SrpChallenge(bool withSalt)
    {
        auto command = Authenticate();
        const std::string challenge(256, '\x5a');
        command.SetParam(rdshared::CAuthenticationSRP_Passive::ParamServerChallenge, challenge.data(),
                         static_cast<int32_t>(challenge.size()));
        if (withSalt)
            command.SetParam(rdshared::CAuthenticationSRP_Passive::ParamSalt, "saltsalt", 8);
        return SendToPartner(command);
    }
    // A notice (type 47) with its code and text.
    bool Notice(uint32_t code, const std::optional<std::wstring>& text = std::nullopt)
    {
        rdhelper::BCommand notice(rdshared::login::CmdPartnerNotice, rdhelper::BCommand::ClassSession);
        notice.SetParamU32(1, code);
        if (text)
            notice.SetParamString(2, *text);
        return SendToPartner(notice);
    }
    bool Send(rdhelper::BCommand& command) { return SendToPartner(command); }

    // The passive side of an SRP exchange that the partner starts, for the password stored under
    // the identity: a step result, 2 when the partner proved it.
    int ProveSrp(const std::wstring& password, const std::wstring& identity)
    {
        const rdhelper::ByteBuffer salt = rdencrypt::SRP::CreateSalt();
        SetAuthenticationMethod(std::make_unique<rdshared::CAuthenticationSRP_Passive>(
            rdencrypt::SRP::CreatePasswordVerifier(salt, identity, password), salt));
        return RunAuthenticationMethod({});
    }

    // The next command of the controlling side; null when none came within the read limit.
    std::shared_ptr<rdhelper::BCommand> Read() { return ReadFromPartner(); }
    // The next command of this type, skipping the others.
    std::shared_ptr<rdhelper::BCommand> Read(uint8_t type)
    {
        for (;;) {
            auto command = ReadFromPartner();
            if (!command || command->GetType() == type)
                return command;
        }
    }

    // What a digest of the challenge and a secret (none: the challenge alone) comes to.
    static rdhelper::ByteBuffer Digest(const std::string& challenge, const std::wstring& secret = {})
    {
        const rdhelper::HashHandle md5 = rdhelper::CreateMD5();
        rdhelper::HashUpdate(md5, challenge.data(), static_cast<uint32_t>(challenge.size()));
        rdhelper::HashUpdateString(md5, secret);
        uint32_t length = 0;
        const auto digest = rdhelper::HashFinal(md5, length);
        return rdhelper::ByteBuffer(digest, length, true);
    }
};

} // namespace rdtest
