// The single way the session's own code puts a transport command on the session's transport:
// members may watch each command and take it over before it goes out.
#pragma once

#include "network/CommandFilter.h"
#include "network/RDSessionInformationMember.h"

#include <boost/signals2/signal.hpp>
#include <boost/system/error_code.hpp>

#include <functional>

namespace rdhelper {
class CCommand;
}

namespace rdnetwork {

class RDSessionInformation;

class CCommandSender : public RDSessionInformationMember {
public:
    using Completion = std::function<void(const boost::system::error_code&)>;
    using Notify = boost::signals2::signal<void(const rdhelper::CCommand&)>;
    using Filter = boost::signals2::signal<bool(const rdhelper::CCommand&),
                                           CommandFilter<const rdhelper::CCommand&>::ConsumeFirstFulfilled, int>;

    // Carrier selectors.
    static constexpr int kSelectorRouter = 1;
    static constexpr int kSelectorActive = 1003;

    explicit CCommandSender(RDSessionInformation& session) : m_Session(session) {}

    // Hands the command to the transport session on that carrier selector; the completions are
    // then the transport's to call. A command a filter slot took completes with success at once;
    // one that finds no transport session completes with not_connected, so that a caller waiting
    // for the completion never takes it for sent.
    void Send(const rdhelper::CCommand& command, Completion first, Completion second, int carrierSelector);

    Notify NotifySignal;
    Filter FilterSignal;
    Notify AfterSignal;

private:
    RDSessionInformation& m_Session;
};

} // namespace rdnetwork
