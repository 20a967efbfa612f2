// Reads an arbitrary master answer as the answer to a route request and takes it over as the
// classic session creation does: the session-mode block must survive its wire form unchanged,
// only a connect answer may give the session anything, and the route data must be the answer's
// binary part exactly.
#include "MasterAnswerTakeover.h"
#include "network/CCreateClassicSession.h"
#include "network/CMasterConnectorAsio.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdnetwork::RoutingAnswer;
    const rdhelper::MasterResponse response = rdfuzz::ReadMasterAnswer(data, size);
    const auto answer = rdnetwork::CMasterConnectorAsio::HandleMasterResponseRequestRoute(response);
    const auto values = rdnetwork::RouteAnswerValues::From(answer);

    rdfuzz::AbortUnlessModeSurvivesItsWireForm(values.SessionMode);
    if (answer.result != RoutingAnswer::kConnect &&
        (!(values.SessionMode == rdnetwork::tSessionMode()) || values.PartnerID || values.RouteWord1 ||
         values.RouteWord2 || values.RouteAnswerFlag || !values.RouterText.empty() || !values.StreamLimits.empty() ||
         !values.Data.empty()))
        std::abort();
    if (!values.Data.empty() &&
        (values.PartnerID == 0 || values.Data.length != response.dataLength ||
         std::memcmp(values.Data.data.get(), response.data.get(), response.dataLength) != 0))
        std::abort();
    return 0;
}
