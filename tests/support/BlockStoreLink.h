// The tests' login link with the service's store of login block records behind it: block
// requests of the login are answered and merged as the network side does.
#pragma once

#include "ipc/InterProcessBase.h"
#include "network/BlockInformationStore.h"
#include "login/BlockInformation.h"
#include "support/LoginAnswerLink.h"

#include <memory>

namespace rdtest {

class BlockStoreLink : public LoginAnswerLink {
public:
    using LoginAnswerLink::LoginAnswerLink;
    uint32_t SendCommand(rdhelper::BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t limit,
                         bool only) override
    {
        if (command.GetType() == rdclientbase::BlockInformationCommand::Type &&
            command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == rdhelper::BCommand::ClassIpcControl) {
            const auto answer = store.Receive(command, {rdinterprocessbase::InterProcessBase::ProcessTypeGUI, 0});
            if (answer && callback)
                callback(std::make_shared<rdhelper::BCommand>(*answer), rdclientbase::CallbackAnswered);
            return 1;
        }
        return LoginAnswerLink::SendCommand(command, mask, std::move(callback), limit, only);
    }
    rdnetwork::BlockInformationStore store;
};

} // namespace rdtest
