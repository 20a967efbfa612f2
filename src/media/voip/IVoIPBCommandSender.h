// The end of a session's voice branch for one protocol version: it turns encoded frames and the
// sender status into the version's session commands. Observers hear every command the sender
// tried to send (the session recorder records voice this way); the version-1 sender has none.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdmultimedia {

class IVoIPBCommandSender : public MultimediaPipeline::ISinkFilter {
public:
    // An observer gets the command only during its call: parameters may refer to the frame's
    // bytes, so one that keeps the command keeps a copy (a copied command owns its bytes).
    using SentCommandsSlot = std::function<void(const rdhelper::BCommand&)>;

    virtual void SetLogPrefix(const std::wstring& prefix) = 0;
    void SetLogPrefix(const std::wstring& prefix, const std::wstring& /*label*/) override { SetLogPrefix(prefix); }
    void Reset() override {}
    virtual void SendInitCommand() = 0;
    virtual boost::signals2::connection ConnectSentCommandsObserver(const SentCommandsSlot& slot) = 0;
    void InitConnection() { SendInitCommand(); }
    boost::signals2::connection ConnectCommandSent(const SentCommandsSlot& slot) { return ConnectSentCommandsObserver(slot); }
};

} // namespace rdmultimedia
