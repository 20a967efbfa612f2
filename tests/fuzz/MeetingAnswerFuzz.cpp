// Reads an arbitrary master answer as the answer to a meeting request and takes it over as the
// meeting creation does: the session-mode block must survive its wire form, only a connect answer
// may give the session anything, a refusal is an error text and a failure none. The meeting the
// answer names then goes through a connection guard of its own as a new meeting's host, a joiner
// elsewhere and a video call, each given up again, after which the guard holds no restrictions.
#include "MasterAnswerTakeover.h"
#include "network/CCreateMeetingSession.h"
#include "network/CMasterConnectorAsio.h"
#include "network/ConnectionGuard.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdnetwork::RoutingAnswer;
    const rdhelper::MasterResponse response = rdfuzz::ReadMasterAnswer(data, size);
    const auto answer = rdnetwork::CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(response);
    const auto values = rdnetwork::MeetingAnswerValues::From(answer);

    rdfuzz::AbortUnlessModeSurvivesItsWireForm(values.SessionMode);
    if (answer.result != RoutingAnswer::kConnect &&
        (!(values.SessionMode == rdnetwork::tSessionMode()) || values.SessionModeFlag || values.SaltWord ||
         values.RouteWord1 || values.RouteAnswerFlag || !values.StreamLimits.empty() ||
         values.Identifier.GetNumber() != 0 || !answer.routerAddress.empty()))
        std::abort();
    // Only a refusal or an answer that is neither stops the creation with its own text.
    if (!values.ErrorText.empty() && answer.result != RoutingAnswer::kNoRoute && answer.result != 0)
        std::abort();
    const int32_t number = values.Identifier.GetNumber();
    if (!values.Identifier.IsSpecial() && number >= 0 && number < 100000000 &&
        rdhelper::MeetingIdentifier(values.Identifier.ToString()).GetNumber() != number)
        std::abort();

    rdnetwork::CConnectionGuard guard;
    rdnetwork::ConnectionGuardToken host, joiner, call;
    if (!guard.RegisterHostedMeeting(1, host, rdnetwork::PlaceholderMeetingIdentifier()))
        std::abort();
    guard.UpdateHostedMeeting(1, values.Identifier, host);
    if (!guard.IsHostedMeeting(1, values.Identifier) || !guard.RegisterJoinedMeeting(2, values.Identifier, joiner) ||
        guard.RegisterJoinedMeeting(1, values.Identifier, call))
        std::abort();
    if (!guard.RegisterJoinedVideoCall(3, rdnetwork::PlaceholderMeetingIdentifier(), call))
        std::abort();
    guard.UpdateJoinedVideoCall(3, values.Identifier, call);
    if (!guard.IsJoinedVideoCall(3, values.Identifier) || guard.StateLines().size() != 3)
        std::abort();
    guard.Release(1, host);
    guard.Release(2, joiner);
    guard.Release(3, call);
    if (guard.StateLines() != std::vector<std::wstring>{L"ConnectionGuard: no restrictions"})
        std::abort();
    return 0;
}
