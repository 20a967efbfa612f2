// The partner's legacy data as its in-order payloads reach a session's accumulator: the greeting,
// then one byte stream per send class (the classes with bit 3 inflated), rebuilt into commands that
// go through the session's partner command receiver. Each record of the input is a send-class
// byte, a length byte and that many payload bytes.
//
// One record serves every input. The partner command sender takes nothing (a filter consumes what
// the receiver answers), so nothing waits in a send stream; each input ends with a fresh receiver,
// whose accumulator starts again without greeting and parsers.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "network/CCommandReceiver.h"
#include "network/LegacyDataAccumulator.h"
#include "network/RDCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct AccumulatorFixture {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);

    AccumulatorFixture()
    {
        session->Direction = 4;
        session->DialledPartnerID = 99;
        session->RDCommandSenderMember->FilterSignal.connect([](rdhelper::BCommand&) { return true; });
    }
    void Reset()
    {
        rdnetwork::RDSessionInformation& s = *session;
        s.IsMeeting = false;
        s.RouteWord1 = 0;
        s.DialledPartnerID = 99;
        s.PartnerTexts = {};
        s.LegacyDataCmdReceiverMember = std::make_unique<rdnetwork::LegacyDataCmdReceiver>(s);
    }
};

AccumulatorFixture& SharedAccumulator()
{
    static AccumulatorFixture* fixture = new AccumulatorFixture;
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    SharedAccumulator().Reset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AccumulatorFixture& fixture = SharedAccumulator();
    rdnetwork::LegacyDataAccumulator& accumulator = fixture.session->LegacyDataCmdReceiverMember->GetAccumulator();
    size_t at = 0;
    while (at + 2 <= size) {
        const uint32_t sendClass = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // A copy of exactly the payload's size, so that reading past it is caught.
        const std::vector<uint8_t> payload(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        accumulator.AddData(payload.data(), uint32_t(payload.size()), false, sendClass);
    }
    fixture.Reset();
    return 0;
}
