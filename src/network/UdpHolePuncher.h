// The creator of a session's UDP carrier to the partner: makes this side's UDP connection and the
// hole-punch machine over it, starts and stops the machine on the connection's strand, and turns
// the session's hole-punching commands into the machine's events. The machine reports through the
// producer's callbacks.
#pragma once

#include "network/HolePunchMachine.h"
#include "transport/UdpConnectionCreatorFrontend.h"

#include <memory>

namespace rdnetwork {

class UdpHolePuncher : public rdasiolib::UdpConnectionCreatorFrontend {
public:
    // How the attempt learns of the session's route; by default from the session's information
    // record and the process settings. Left empty, punchingAllowed is filled from the route and
    // the connection when the attempt starts.
    using ParameterSource = std::function<HolePunchParameters(const std::shared_ptr<rdasiolib::RemoteSession>&)>;
    // A UDP connection for the attempt; by default a new legacy one, registered with the
    // connection manager.
    using ConnectionSource = std::function<std::shared_ptr<rdasiolib::IUdpConnectionSetup>()>;

    explicit UdpHolePuncher(ParameterSource parameters = {}, ConnectionSource connections = {});
    ~UdpHolePuncher() override;

    static HolePunchParameters SessionParameters(const std::shared_ptr<rdasiolib::RemoteSession>& session);
    // A route without session information punches, and so does a partner that takes the carrier
    // switch; a meeting route does not, nor a restricted connection of a session that is reported
    // to the console.
    static bool PunchingAllowed(const std::shared_ptr<rdasiolib::RemoteSession>& session,
                                const rdasiolib::EmergingUdpConnection& connection);

    void Start(const std::shared_ptr<rdasiolib::RemoteSession>& session, bool initiator, ResultHandler onResult,
               AbortHandler onAbort) override;
    // CMD_UDPFLOWCONTROL, CMD_UDPPING and CMD_DISCONNECT_SWITCHEDTOUDP of the routed session.
    void ProcessCommand(const rdhelper::CCommand& command) override;
    // An unfinished attempt fails; a connection no carrier took is closed.
    void Stop() override;
    // The partner has switched its session to UDP already.
    bool GetLegacyValue() const override;

private:
    const ParameterSource m_Parameters;
    const ConnectionSource m_Connections;
    std::shared_ptr<HolePunchMachine> m_Machine;
};

} // namespace rdnetwork
