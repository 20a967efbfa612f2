// A remote session with no carriers that swallows every send: enough for driving a command
// handler straight from a fuzz target or a benchmark.
#pragma once

#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/RemoteSession.h"

#include <cstdint>
#include <memory>

namespace rdtest {

class SilentRemoteSession : public rdasiolib::RemoteSession {
public:
    explicit SilentRemoteSession(Direction direction = Dir_Outgoing) : m_Direction(direction) {}
    Direction GetDirection() const override { return m_Direction; }
    RemoteSessionType GetSessionType() const override { return SessionType_MainKeepAliveConnection; }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }
    uint64_t GetSessionKey() const override { return 1; }
    void SendCmd(const rdhelper::CCommand&, Handler, Handler, uint32_t) override {}
    rdhelper::CStrand& GetStrand() override { return m_Strand; }
    void ProcessCommand(const rdhelper::CCommand&, rdhelper::CarrierType) override {}
    void RemoveCarrier(rdhelper::CarrierType, const std::shared_ptr<rdasiolib::CarrierDeactivationState>&,
                       bool) override
    {
    }

private:
    const Direction m_Direction;
    rdhelper::CStrand m_Strand{*rdhelper::CIOService::GetIOService()};
};

} // namespace rdtest
