// Reads an arbitrary master answer as the master-connect handler does, then as the answer to a
// route, instant-support, meeting, server-unavailable, key and ping request; the first byte picks
// the envelope's code and the instant-support flag. Nothing may crash, every answer must keep to
// its results, and only a connect answer may fill a routing record beyond its result and reason.
#include "core/MasterResponse.h"
#include "network/CMasterConnectorAsio.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>

namespace {

using rdnetwork::RoutingAnswer;
using rdnetwork::SessionTerms;

bool IsEmpty(const SessionTerms& t)
{
    return t.timeLimit == 0 && t.packetRateLimit == 0 && t.actionId == 0 && t.termValueA == 0 &&
           t.termValueB == 0 && t.byteA == 0 && t.byteB == 0;
}

// The lengths are compared first, so memcmp runs only over a range that both sides claim to hold,
// and a null answer buffer counts as a mismatch.
bool SameBytes(const rdhelper::ByteArrayTuple& bytes, const rdhelper::MasterResponse& answer)
{
    return bytes.length == answer.dataLength && answer.data &&
           std::memcmp(bytes.data.get(), answer.data.get(), answer.dataLength) == 0;
}

// Calls abort instead of using assert, so the checks also hold in builds that define NDEBUG.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// The result and the reason as the route and instant-support answers give them.
void CheckRouteHead(const RoutingAnswer& r, const rdhelper::MasterResponse& answer, bool failed)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // "xCONNECT@" is not a connect answer.
    const bool connect = !failed && answer.text.rfind(L"CONNECT@", 0) == 0;
    const bool noRoute = !failed && answer.text.rfind(L"NOROUTE_", 0) == 0;
    Require(r.result == (connect ? RoutingAnswer::kConnect : noRoute ? RoutingAnswer::kNoRoute : RoutingAnswer::kFailure));
    // The prefix "NOROUTE_" has 8 characters. All that follows is the reason, separators included:
    // "NOROUTE_5_x" gives "5_x".
    Require(r.noRouteReason == (noRoute ? answer.text.substr(8) : std::wstring()));
    // The address is a single field of the answer, so a separator in it would mean that a
    // neighbouring field leaked in.
    Require(r.routerAddress.find(rdhelper::MasterResponse::kFieldSeparator) == std::wstring::npos);
    if (!connect)
        Require(r.routerAddress.empty() && IsEmpty(r.terms));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdasiolib::CProcessCommandHandlerMasterConnect;
    using rdnetwork::CMasterConnectorAsio;
    if (size == 0)
        return 0;
    // The two low bits are independent: a first byte of 3 gives a failed envelope together with
    // the extended form. The answer itself starts at the second byte and may be empty.
    const bool envelopeFailed = data[0] & 1;
    const bool extended = data[0] & 2;
    rdhelper::MasterResponse answer = CProcessCommandHandlerMasterConnect::ParseAnswer(data + 1, uint32_t(size - 1));
    // Only the code is replaced; text and binary tail stay as parsed. A failed answer can
    // therefore still read "CONNECT@..." with data attached, and the handlers must ignore both.
    if (envelopeFailed)
        answer.code = CProcessCommandHandlerMasterConnect::kCodeTimeout;
    const bool failed = answer.code != 0;
    const bool hasData = answer.data && answer.dataLength != 0;
    // Worked out from the text alone, so it can be true for an answer that is no connect; the
    // checks below combine it with the connect result.
    const bool statistics = !failed && answer.GetPart(8) == L"1";

    const auto route = CMasterConnectorAsio::HandleMasterResponseRequestRoute(answer);
    CheckRouteHead(route, answer, failed);
    const bool connect = route.result == RoutingAnswer::kConnect;
    // Covers the route fields that CheckRouteHead leaves out, since that function is shared with
    // the instant-support answer.
    if (!connect)
        Require(route.streamSettings.empty() && !route.statisticsWanted && route.routeText.empty() &&
                route.partnerId == 0 && route.forwardedValueC == 0 && route.extraValue == 0);
    Require(route.statisticsWanted == (connect && statistics));
    // Route data exactly when a connect answer names a partner and carries a binary part.
    const bool routeData = connect && route.partnerId != 0 && hasData;
    Require(route.routeDataLength == route.routeData.length);
    // If the partner ID is 0 or the binary part is empty, the record must hold no bytes and a
    // length of 0, even for a connect answer.
    Require(routeData ? SameBytes(route.routeData, answer) : route.routeData.empty() && route.routeDataLength == 0);

    const auto support = CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(extended, answer);
    CheckRouteHead(support, answer, failed);
    // These three must match the route answer whichever value the extended flag has, as both
    // records are read from the same text.
    Require(support.routerAddress == route.routerAddress && support.statisticsWanted == route.statisticsWanted &&
            support.terms.actionId == route.terms.actionId);
    if (extended) {
        // The extended form has to read the remaining fields just as the route answer does, which
        // makes the route record the reference here.
        Require(support.terms.timeLimit == route.terms.timeLimit &&
                support.terms.packetRateLimit == route.terms.packetRateLimit &&
                support.terms.termValueA == route.terms.termValueA &&
                support.terms.termValueB == route.terms.termValueB &&
                support.streamSettings == route.streamSettings && support.forwardedValueC == route.forwardedValueC &&
                support.extraValue == route.extraValue);
    } else {
        // In the short form actionId is the only term that may be filled; everything that the
        // extended form adds must stay at zero or empty.
        Require(support.terms.timeLimit == 0 && support.terms.packetRateLimit == 0 && support.terms.termValueA == 0 &&
                support.terms.termValueB == 0 && support.terms.byteA == 0 && support.terms.byteB == 0 &&
                support.streamSettings.empty() && support.forwardedValueC == 0 && support.extraValue == 0);
    }
    // Measured against a newly made command instead of 0, because an empty command may have a
    // serialized size of its own.
    if (!connect)
        Require(support.sessionData.GetSerializedSize() == rdhelper::BCommand().GetSerializedSize());

    const auto meeting = CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(answer);
    // A failure is 3 for the meeting answer too; an answer of neither prefix is 0 with its text.
    const bool neither = !failed && route.result == RoutingAnswer::kFailure;
    // The route answer reports kFailure both for a failed code and for an unknown text, whereas
    // the meeting answer tells them apart. With code 0, "HELLO" is kFailure for the route but
    // kNeither here, with "HELLO" as the reason.
    Require(meeting.result == (neither ? RoutingAnswer::kNeither : route.result));
    Require(meeting.noRouteReason == (neither ? answer.text : route.noRouteReason));
    // Holds for connect answers too: the meeting answer never takes over a packet rate limit, even
    // where the route answer has one.
    Require(meeting.terms.packetRateLimit == 0);
    if (meeting.result != RoutingAnswer::kConnect)
        Require(meeting.routerAddress.empty() && IsEmpty(meeting.terms) && meeting.meetingId.GetNumber() == 0 &&
                !meeting.meetingId.IsSpecial() && meeting.connectSession == 0 && meeting.passwordSalt == 0 &&
                meeting.forwardedValueC == 0 && meeting.streamSettings.empty() && !meeting.statisticsWanted);
    else
        Require(meeting.terms.actionId == route.terms.actionId && meeting.terms.timeLimit == route.terms.timeLimit);

    const auto unavailable = CMasterConnectorAsio::HandleMasterResponseServerUnavailable(answer);
    // The text must be exactly "OK" for 1; "OK_1" gives 0, and a failed code gives 2 whatever the
    // text says.
    Require(unavailable.result == (failed ? 2u : answer.text == L"OK" ? 1u : 0u));
    // Both answers are turned into the same type so that one set of checks covers them.
    for (const rdnetwork::KeyResponse& key :
         {rdnetwork::KeyResponse(CMasterConnectorAsio::HandleMasterResponseGetPublicKey(answer)),
          rdnetwork::KeyResponse(CMasterConnectorAsio::HandleMasterResponseGetSignatureKey(answer))}) {
        // The numbering differs from the server-unavailable answer above: a failure is 3 here, and
        // a text other than "OK" is 2.
        Require(key.result == (failed ? 3u : answer.text == L"OK" ? 1u : 2u));
        Require(key.keyLength == key.keyData.length);
        // The whole && expression is the condition of the ?:. Bytes are kept only with "OK"; "OK"
        // without bytes is still result 1, with empty key data.
        Require(key.result == 1 && hasData ? SameBytes(key.keyData, answer) : key.keyData.empty());
    }
    // Nothing is checked about the outcome; the call only has to return without a crash or an
    // exception.
    CMasterConnectorAsio::HandleMasterResponsePingClient(answer);
    return 0;
}
