/*
 * Gives code that needs a connector as sender one that does no work: sending reports success,
 * reading gives null, and stopping or closing has no effect. Create is the way in, as it also
 * stores the connector in a list shared by the whole process.
 */
#include "network/DummyProcessConnectorForInstantSupportRegistration.h"

#include "core/BCommand.h"

#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace rdnetwork {

namespace {

using Dummy = DummyProcessConnectorForInstantSupportRegistration;

struct DummyList {
    std::mutex lock;
    std::vector<std::shared_ptr<Dummy>> connectors;
};

DummyList& Dummies()
{
    // Built on the first call, which the language makes thread-safe; the lock inside guards the
    // vector afterwards.
    static DummyList list;
    return list;
}

} // namespace

std::shared_ptr<Dummy> Dummy::Create(uint32_t clientID)
{
    DummyList& list = Dummies();
    std::lock_guard held(list.lock);
    auto connector = MakeShared<Dummy>(clientID);
    list.connectors.push_back(connector);
    return connector;
}

Dummy::DummyProcessConnectorForInstantSupportRegistration(uint32_t clientID)
    : CProcessConnector({}), m_userID(static_cast<uint32_t>(getuid()))
{
    SetHalvornID(clientID);
}

Dummy::~DummyProcessConnectorForInstantSupportRegistration() = default;

bool Dummy::SendBCommand(const rdhelper::BCommand&)
{
    return true;
}

std::shared_ptr<rdhelper::BCommand> Dummy::ReadBCommand()
{
    // Null is the only result, so a caller must not wait for a command by repeating the call.
    return nullptr;
}

void Dummy::Stop() {}

void Dummy::Close(EventFuncError) {}

std::shared_ptr<rdhelper::CStrand> Dummy::GetEventStrand() const
{
    throw std::logic_error("Not implemented");
}

bool Dummy::IsConnectionBroken(const boost::system::error_code&) const
{
    return false;
}

} // namespace rdnetwork
