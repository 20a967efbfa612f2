// UDP carrier production without hole punching or the router's UDP link: a connection creator
// that, given a UDP connection already reaching the partner, reports the partner's flags and a
// result as the real creators do; a producer container that makes UDP carrier producers with it;
// and a recording stand-in for the connection's setup operations.
#pragma once

#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/CarrierProducerContainer.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/RemoteSession.h"
#include "transport/UdpCarrierProducer.h"
#include "transport/UdpConnectionCreatorFrontend.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace rdtest {

// Records what setting the connection up asked of it.
class FakeUdpConnectionSetup : public rdasiolib::IUdpConnectionSetup {
public:
    std::shared_ptr<rdasiolib::IConnection> GetConnection() override { return connection; }
    rdhelper::CStrand& GetStrand() override { return m_Strand; }
    uint64_t GetConnectionId() const override { return 0x123456789ULL; }
    bool HasCarrier() const override { return hasCarrier; }
    void Close(bool graceful) override
    {
        ++closes;
        closedGracefully = graceful;
    }
    void SetLegacy(bool value) override { legacy = value; }
    bool IsLegacy() const override { return legacy; }
    void ActivateUdpTransmissionControl() override { ++lossControlActivations; }
    void RaiseMaxPayload(uint16_t value) override { maxPayload = value; }
    void SetFirewallConsideration(std::shared_ptr<rdasiolib::UdpFirewallConsideration> value) override
    {
        consideration = std::move(value);
    }
    std::shared_ptr<rdasiolib::UdpFirewallConsideration> GetFirewallConsideration() const override
    {
        return consideration;
    }
    void AdoptPartnerEndpoint(uint32_t ipv4, uint16_t port) override
    {
        adoptedIpv4 = ipv4;
        adoptedPort = port;
    }

    std::shared_ptr<rdasiolib::IConnection> connection;
    std::atomic<bool> hasCarrier{false};
    std::atomic<int> closes{0};
    std::atomic<bool> closedGracefully{false};
    std::atomic<bool> legacy{false};
    std::atomic<int> lossControlActivations{0};
    uint16_t maxPayload = 0;
    std::shared_ptr<rdasiolib::UdpFirewallConsideration> consideration;
    std::atomic<uint32_t> adoptedIpv4{0};
    std::atomic<uint16_t> adoptedPort{0};

private:
    rdhelper::CStrand m_Strand{*rdhelper::CIOService::GetIOService()};
};

// Stands in for the hole puncher and the router's UDP link.
class TestUdpConnectionCreator : public rdasiolib::UdpConnectionCreatorFrontend {
public:
    struct Script {
        // The partner's flag word of the handshake: by default it takes a carrier switch and runs
        // packet-loss control.
        uint32_t partnerFlags = rdasiolib::EmergingUdpConnection::kFlagCarrierSwitch |
                                rdasiolib::EmergingUdpConnection::kFlagLossControl;
        int result = kResultWorkingPath;
        bool flag = true;
        bool abort = false;
        bool legacyValue = false;
        // Where the path's datagrams come from; none: the creator never learnt it.
        std::optional<rdasiolib::EmergingUdpConnection::PartnerEndpoint> partnerEndpoint =
            rdasiolib::EmergingUdpConnection::PartnerEndpoint{0x7F000001, 5938};
    };

    TestUdpConnectionCreator(std::shared_ptr<rdasiolib::IUdpConnectionSetup> connection, Script script)
        : m_Script(script)
    {
        m_Connection = std::make_shared<rdasiolib::EmergingUdpConnection>(std::move(connection), nullptr);
    }

    // The report comes later, on the connection's strand, as from a real exchange.
    void Start(const std::shared_ptr<rdasiolib::RemoteSession>&, bool flag, ResultHandler onResult,
               AbortHandler onAbort) override
    {
        ++starts;
        startFlag = flag;
        m_Connection->GetStrand().Post([this, keep = shared_from_this(), onResult = std::move(onResult),
                                        onAbort = std::move(onAbort)] {
            if (stopped)
                return;
            if (m_Script.abort)
                return onAbort();
            m_Connection->ApplyPartnerFlags(m_Script.partnerFlags);
            if (m_Script.partnerEndpoint)
                m_Connection->SetPartnerEndpoint(*m_Script.partnerEndpoint);
            onResult(m_Script.result, m_Script.flag);
        });
    }
    bool GetLegacyValue() const override { return m_Script.legacyValue; }
    void Stop() override { stopped = true; }

    std::atomic<int> starts{0};
    std::atomic<bool> startFlag{false};
    std::atomic<bool> stopped{false};

private:
    const Script m_Script;
};

// Makes a UDP carrier producer with a test creator for each UDP type asked for; other types none.
class TestUdpProducerContainer : public rdasiolib::CarrierProducerContainer {
public:
    using CreatorFactory =
        std::function<std::shared_ptr<rdasiolib::UdpConnectionCreatorFrontend>(rdhelper::CarrierType)>;
    // The producer to make; by default a plain UdpCarrierProducer.
    using ProducerFactory = std::function<std::shared_ptr<rdasiolib::UdpCarrierProducer>(
        const std::shared_ptr<rdasiolib::RemoteSession>&, rdasiolib::CarrierProducer::ProducedCallback,
        rdasiolib::CarrierProducer::FinishedCallback, std::shared_ptr<rdasiolib::UdpConnectionCreatorFrontend>,
        rdhelper::CarrierType, rdasiolib::Carrier::EstimatorFactory, bool)>;

    TestUdpProducerContainer(rdasiolib::RemoteSession& session, CreatorFactory creators,
                             rdasiolib::Carrier::EstimatorFactory estimators, ProducerFactory producers = {})
        : CarrierProducerContainer(session), m_Creators(std::move(creators)), m_Estimators(std::move(estimators)),
          m_Producers(std::move(producers))
    {
    }

    std::shared_ptr<rdasiolib::CarrierProducer> CreateCarrierProducer(rdhelper::CarrierType type,
                                                                     bool initiate) override
    {
        if (type != rdhelper::CarrierType::UdpToPartner && type != rdhelper::CarrierType::UdpToRouter)
            return nullptr;
        const std::shared_ptr<rdasiolib::UdpConnectionCreatorFrontend> creator = m_Creators(type);
        if (!creator)
            return nullptr;
        const std::shared_ptr<rdasiolib::RemoteSession> session = GetSession().shared_from_this();
        std::shared_ptr<rdasiolib::UdpCarrierProducer> producer =
            m_Producers ? m_Producers(session, ProducedCallback(), FinishedCallback(), creator, type, m_Estimators,
                                      initiate)
                        : std::make_shared<rdasiolib::UdpCarrierProducer>(session, ProducedCallback(),
                                                                          FinishedCallback(), creator, type,
                                                                          m_Estimators, initiate);
        producer->Start();
        return producer;
    }

private:
    const CreatorFactory m_Creators;
    const rdasiolib::Carrier::EstimatorFactory m_Estimators;
    const ProducerFactory m_Producers;
};

} // namespace rdtest
