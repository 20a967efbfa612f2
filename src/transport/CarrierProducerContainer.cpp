#include "transport/CarrierProducerContainer.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "ipc/CStrand.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <utility>

namespace rdasiolib {

using rdhelper::CarrierType;

CarrierProducerContainer::CarrierProducerContainer(RemoteSession& session) : m_Session(session) {}

CarrierProducerContainer::~CarrierProducerContainer()
{
    for (auto entry = m_Entries.rbegin(); entry != m_Entries.rend(); ++entry)
        *entry = {};
}

void CarrierProducerContainer::RequestNewCarrier(CarrierType type, bool initiate, OnCarrier onCarrier)
{
    if (IsEntryType(type) && m_Entries[std::size_t(type)].producer) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CarrierContainer::RequestNewCarrier: duplicate request for carrier %1%") % int(type));
        return;
    }
    std::shared_ptr<CarrierProducer> producer = IsEntryType(type) ? CreateCarrierProducer(type, initiate) : nullptr;
    if (!producer) {
        if (onCarrier)
            onCarrier(type, nullptr, NoOpCarrierActivator());
        return;
    }
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"CarrierProducerContainer[%1%]: Request new %2% carrier") %
                                            m_Session.GetInstanceID() % rdhelper::CarrierTypeName(type));
    m_Entries[std::size_t(type)] = {std::move(producer), std::move(onCarrier)};
}

std::shared_ptr<CarrierProducer> CarrierProducerContainer::CreateCarrierProducer(CarrierType type, bool)
{
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"CarrierContainer::CreateCarrierProducer: carrier %1% cannot be requested") % int(type));
    return nullptr;
}

void CarrierProducerContainer::PostCommand(const rdhelper::CCommand& command)
{
    m_Session.GetStrand().Dispatch(
        [this, self = m_Session.shared_from_this(), copy = command] { ProcessCommand(copy); });
}

CarrierProducerContainer::ProducerEntry& CarrierProducerContainer::GetProducer(CarrierType type)
{
    thread_local ProducerEntry none;
    if (!IsEntryType(type)) {
        none = {};
        return none;
    }
    // From the strand the request completes at once, so the entry is filled on return.
    if (!m_Entries[std::size_t(type)].producer)
        m_Session.RequestCarrier(type, false);
    return m_Entries[std::size_t(type)];
}

void CarrierProducerContainer::StopAllProducers()
{
    // A stop may report the finish inline, which posts; the entries stay until then.
    for (const ProducerEntry& entry : m_Entries)
        if (const std::shared_ptr<CarrierProducer> producer = entry.producer)
            producer->Stop();
}

bool CarrierProducerContainer::HasProducer(CarrierType type) const
{
    return IsEntryType(type) && m_Entries[std::size_t(type)].producer != nullptr;
}

void CarrierProducerContainer::OnCarrierProduced(const CarrierProducer::ProductionResult& result)
{
    m_Session.GetStrand().Post([this, self = m_Session.shared_from_this(), result] {
        if (!IsEntryType(result.type))
            return;
        const OnCarrier onCarrier = m_Entries[std::size_t(result.type)].onCarrier;
        if (onCarrier)
            onCarrier(result.type, result.carrier, result.activator);
        else if (result.carrier)
            // Its producer finished first and nobody waits for it; dropped, it would run on with its connection.
            result.carrier->EndCarrier(false);
    });
}

void CarrierProducerContainer::OnProductionFinished(CarrierType type)
{
    m_Session.GetStrand().Post([this, self = m_Session.shared_from_this(), type] {
        if (!IsEntryType(type))
            return;
        ProducerEntry entry = std::exchange(m_Entries[std::size_t(type)], {});
        if (entry.producer)
            entry.producer->Stop();
    });
}

// A producer's parts may report after the session, and with it this container, has gone (a UDP
// machine stopped on the strand after the session's end): then nobody waits for the news.
CarrierProducer::ProducedCallback CarrierProducerContainer::ProducedCallback()
{
    return [this, session = m_Session.weak_from_this()](const CarrierProducer::ProductionResult& result) {
        if (const auto alive = session.lock())
            OnCarrierProduced(result);
    };
}

CarrierProducer::FinishedCallback CarrierProducerContainer::FinishedCallback()
{
    return [this, session = m_Session.weak_from_this()](CarrierType type) {
        if (const auto alive = session.lock())
            OnProductionFinished(type);
    };
}

std::shared_ptr<CarrierProducerContainer> CreateDefaultCarrierProducerContainer(RemoteSession& session)
{
    return std::make_shared<CarrierProducerContainer>(session);
}

} // namespace rdasiolib
