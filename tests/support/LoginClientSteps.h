// The controlling login with its session's socket from the start, so that a test (or a fuzz
// target) can queue the partner's commands and run single steps of the conversation on its own
// thread, or start the whole login.
#pragma once

#include "gui/client/CLoginClient.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

#include <memory>
#include <string>

namespace rdtest {

class LoginClientSteps : public rdgui::CLoginClient {
public:
    static std::shared_ptr<LoginClientSteps> Create(std::weak_ptr<rdshared::ISessionManager> manager,
                                                    std::shared_ptr<rdshared::CConnectParam> params,
                                                    std::wstring password, PasswordSource retry = {})
    {
        auto created = std::make_shared<LoginClientSteps>(std::move(manager), std::move(params), std::move(password),
                                                          std::move(retry));
        created->SetSelf(created);
        return created;
    }
    LoginClientSteps(std::weak_ptr<rdshared::ISessionManager> manager, std::shared_ptr<rdshared::CConnectParam> params,
                     std::wstring password, PasswordSource retry)
        : CLoginClient(std::move(manager), std::move(params), std::move(password), std::move(retry))
    {
        m_socket = rdshared::CPseudoSocket::GetOrCreate(m_connectParam->SessionID);
    }
};

} // namespace rdtest
