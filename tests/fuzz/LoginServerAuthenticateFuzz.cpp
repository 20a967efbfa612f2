// The partner's answer to a challenge as the incoming login reads it, its type and its password
// checks: the first byte chooses the connection mode, the access level, whether a restore token,
// an additional password and a permanent password are set; the rest is the authenticate
// command's wire form.
// No stored password takes an SRP exchange here (the login has no socket), so each input is fast.
#include "core/BCommand.h"
#include "session/CConnectParam.h"
#include "login/CLoginServer.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "../support/ControlPasswordKey.h"
#include "../support/QuietLogging.h"
#include "../support/TestUserSettings.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace loginserverauthenticatefuzz {

namespace keys = rdclientbase::ClientSettingsKeys;

class Login : public rdshared::CLoginServer {
public:
    Login() : CLoginServer({})
    {
        m_connectParam = std::make_shared<rdshared::CConnectParam>();
        const auto blob = rdtest::ControlPasswordKeyBlob();
        m_controlPasswordKey = rdhelper::ByteArrayTuple::Allocate(uint32_t(blob.size()));
        std::memcpy(m_controlPasswordKey.data.get(), blob.data(), blob.size());
    }
};

struct State {
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    rdhelper::ByteArrayTuple permanent;
    rdhelper::ByteArrayTuple challenge = rdhelper::ByteArrayTuple::Allocate(rdshared::CLoginServer::kChallengeLength);
    std::shared_ptr<Login> login;
};

State& Get()
{
    static State state;
    return state;
}

} // namespace loginserverauthenticatefuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    using namespace loginserverauthenticatefuzz;
    rdtest::SwitchLoggingOff();
    State& state = Get();
    rdshared::UserSettingsInstance.Set(state.settings);
    state.permanent = rdclientbase::CSRPPasswordHelper::StorePassword(L"permanent", *state.settings);
    for (uint32_t i = 0; i < state.challenge.length; ++i)
        state.challenge.data[i] = uint8_t(i * 7 + 1);
    state.login = std::make_shared<Login>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace loginserverauthenticatefuzz;
    if (size < 1 || size > 1 << 16)
        return 0;
    rdhelper::BCommand command;
    if (command.TryDeserialize(data + 1, int32_t(size - 1)) == 0)
        return 0;
    State& state = Get();
    const uint8_t flags = data[0];
    const int32_t levels[] = {5, 1, 4, 0};
    state.settings->SetValue(keys::kSecurity_Security_Limit_Authentication_Level, levels[(flags >> 4) & 3], true,
                             rdhelper::ChangedByUser);
    state.settings->SetValue(keys::kPermanentPassword,
                             (flags & 8) ? state.permanent : rdhelper::ByteArrayTuple(), true,
                             rdhelper::ChangedByUser);
    rdshared::CConnectParam& params = *state.login->GetConnectParam();
    params.SetConnectionMode((flags & 1) ? rdshared::CConnectParam::ModeRemoteControl
                                         : rdshared::CConnectParam::ModeMeeting);
    params.RestoreSessionToken = (flags & 2) ? 4321 : 0;
    params.Incoming.AdditionalPassword = (flags & 4) ? L"extra" : L"";

    // The type the authentication loop reads first: a non-zero parameter 26 is taken as it is.
    const uint32_t type = state.login->GetAuthenticationType(command);
    if (const auto named = command.GetParamU32(26); named.length && named.value != 0 && type != named.value)
        std::abort();

    uint32_t kind = 0;
    const int result = state.login->CheckPasswordAuthentication(command, state.challenge, kind);
    if (result < 0 || result > 2)
        std::abort();
    // Without a socket no SRP exchange succeeds: only a digest or the control password can pass.
    if (result == 2 && kind != rdshared::CLoginServer::WarnRestoreToken &&
        kind != rdshared::CLoginServer::WarnAdditionalPassword && !command.HasParam(13))
        std::abort();
    if ((flags & 1) && (flags & 2) && ((flags >> 4) & 3) <= 1 && command.HasParam(16) && params.RestoreSessionToken)
        std::abort();
    return 0;
}
