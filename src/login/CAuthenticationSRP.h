// SRP with a password over the login's method loop: the passive side checks the partner's proof
// against a stored verifier, the active side proves that it knows the password.
#pragma once

#include "core/ByteBuffer.h"
#include "login/IAuthenticationMethod.h"

#include <memory>
#include <string>

namespace rdencrypt {
class SRP;
}

namespace rdshared {

class CAuthenticationSRP_Passive : public rdauthentication::IAuthenticationMethod {
public:
    // Parameters of the exchange (authentication command, class 4 type 5).
    static constexpr uint8_t ParamClientData = 19;
    static constexpr uint8_t ParamServerChallenge = 20;
    static constexpr uint8_t ParamSalt = 21;
    static constexpr uint8_t ParamClientProof = 22;

    CAuthenticationSRP_Passive(const rdhelper::ByteBuffer& verifier, const rdhelper::ByteBuffer& salt);
    int Step(const std::shared_ptr<rdhelper::BCommand>& in, std::shared_ptr<rdhelper::BCommand>& out) override;

private:
    int m_step = 0;
    rdhelper::ByteBuffer m_verifier;
    rdhelper::ByteBuffer m_salt;
    rdhelper::ByteBuffer m_expectedProof;
};

} // namespace rdshared

namespace rdauthentication {

class CAuthenticationSRP_Active : public IAuthenticationMethod {
public:
    CAuthenticationSRP_Active(const std::wstring& password, const std::wstring& serverIdentifier);
    ~CAuthenticationSRP_Active() override;
    int Step(const std::shared_ptr<rdhelper::BCommand>& in, std::shared_ptr<rdhelper::BCommand>& out) override;

private:
    int m_step = 0;
    std::unique_ptr<rdencrypt::SRP> m_srp;
    std::wstring m_password;
    std::wstring m_serverIdentifier;
};

} // namespace rdauthentication
