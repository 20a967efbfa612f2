// The sending end of voice version 1 for one session: each encoded Speex packet becomes command
// 43 and the end of talk command 54, both session commands; the init command is the Speex
// description (41). Version 1 carries no stream and no counter, and has no observers.
#pragma once

#include "media/voip/IVoIPBCommandSender.h"

#include <memory>
#include <string>

namespace rdshared {
class CPseudoSocket;
}

namespace rdmultimedia {

class VoIPV1BCommandSender : public IVoIPBCommandSender, public std::enable_shared_from_this<VoIPV1BCommandSender> {
public:
    static constexpr uint8_t kDataCommand = 43;
    static constexpr uint8_t kEndOfTalkCommand = 54;
    static constexpr uint8_t kParamFrame = 1;
    // The voice protocol word that the receiving side's reader expects on 43 and 54.
    static constexpr uint8_t kParamVersion = 245;
    static constexpr uint32_t kVersionValue = 4;
    static constexpr uint32_t kDataSendClass = 136;
    static constexpr uint32_t kInitSendClass = 192;

    // Either may be empty: nothing is sent then.
    VoIPV1BCommandSender(std::shared_ptr<rdshared::CPseudoSocket> socket, std::shared_ptr<rdhelper::BCommand> initCommand);

    void Process(const MultimediaPipeline::DataPtr& item) override;
    using IVoIPBCommandSender::SetLogPrefix;
    void SetLogPrefix(const std::wstring& prefix) override;
    void SendInitCommand() override;
    boost::signals2::connection ConnectSentCommandsObserver(const SentCommandsSlot&) override { return {}; }

private:
    const std::shared_ptr<rdshared::CPseudoSocket> m_Socket;
    const std::shared_ptr<const rdhelper::BCommand> m_InitCommand;
    std::wstring m_LogPrefix;
};

} // namespace rdmultimedia
