// The partner's (or the router's) congestion notice as the session's command receiver takes it.
// The first byte chooses the input's form: even, the rest is the notice's data as received; odd,
// the rest gives state, backlog and client ID (u32 each, short input zero-filled) for a notice as
// our own carriers build it. A notice may change the congestion flag and, when it lifts the flag,
// start the stream pump once; nothing else is sent, the session is not ended, and the flag follows
// the notice only when the data is exactly one BCommand of type 1.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CLogging.h"
#include "network/CCommandReceiver.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/StreamManagerAsio.h"
#include "transport/CongestionControl.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace congestionnoticefuzz {

// Counts every way out of the manager that a notice must not take.
class WatchedManager : public rdnetwork::StreamManagerAsio {
public:
    using StreamManagerAsio::StreamManagerAsio;
    void SendCommand(rdhelper::CCommand&) override { ++sent; }
    void SendData() override { ++sent; }
    void TriggerSendData() override { ++sent; }
    uint32_t sent = 0;
};

class EndWatchingControl : public rdnetwork::SessionControlLinux {
public:
    using SessionControlLinux::SessionControlLinux;
    void EndSession(uint32_t) override { ++ended; }
    uint32_t ended = 0;
};

struct Fixture {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    WatchedManager* manager = nullptr;
    EndWatchingControl* control = nullptr;

    Fixture()
    {
        manager = new WatchedManager(*session);
        session->StreamManagerMember.reset(manager);
        control = new EndWatchingControl(*session);
        session->SessionControlMember.reset(control);
    }
};

Fixture& Shared()
{
    static Fixture* fixture = new Fixture;
    return *fixture;
}

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= uint32_t(at + i < bytes.size() ? bytes[at + i] : 0) << (8 * i);
    return value;
}

// What the flag must read after the data: unchanged unless it is one whole BCommand of type 1.
bool Expected(const rdhelper::CCommand& notice, bool before)
{
    if (notice.GetLength() == 0)
        return before;
    rdhelper::BCommand parsed;
    const auto length = int32_t(notice.GetLength());
    if (parsed.TryDeserialize(notice.GetData(), length) != length || parsed.GetType() != 1)
        return before;
    return parsed.GetParamU32(100).value == 1;
}

} // namespace congestionnoticefuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    congestionnoticefuzz::Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace congestionnoticefuzz;
    if (size == 0)
        return 0;
    Fixture& fixture = Shared();
    // A copy of exactly the input's size, so that reading past it is caught.
    const std::vector<uint8_t> rest(data + 1, data + size);
    const bool built = data[0] & 1;
    const rdhelper::CCommand notice =
        built ? rdasiolib::CongestionControl::MakeNotice(ReadU32(rest, 0), ReadU32(rest, 4), ReadU32(rest, 8))
              : rdhelper::CCommand(rdhelper::CMD_CONGESTION_CONTROL, rest.data(), uint32_t(rest.size()));

    const bool before = fixture.manager->IsCongested();
    fixture.manager->sent = 0;
    if (!fixture.session->CCommandReceiverMember->ReceiveCCommand(notice))
        std::abort();
    const bool after = fixture.manager->IsCongested();
    if (after != Expected(notice, before))
        std::abort();
    if (built && after != (ReadU32(rest, 0) == rdasiolib::CongestionControl::kStateCongested))
        std::abort();
    if (fixture.manager->sent != ((before && !after) ? 1u : 0u) || fixture.control->ended != 0)
        std::abort();
    return 0;
}
