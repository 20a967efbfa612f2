// The announcements of a session's start (event 1014) and end (event 1015) on the event hub, from
// which the notification centre makes the interface's notifications. The session managers of both
// sides call them.
#pragma once

#include <cstdint>
#include <string>

namespace rdgui {

// Start kinds.
constexpr int32_t kSessionStartOutgoingMeeting = 1;
constexpr int32_t kSessionStartIncoming = 2;
constexpr int32_t kSessionStartOtherOutgoing = 3;
// The one end kind any caller gives.
constexpr int32_t kSessionEndKind = 1;
// Sides that ended a session.
constexpr int32_t kSessionEndIncomingSide = 1;
constexpr int32_t kSessionEndOutgoingSide = 2;

// Carries the session ID, the connection mode, the start kind and the flag, all four always.
void RaiseSessionStartEvent(int32_t sessionId, int32_t connectionMode, int32_t startKind, bool flag);
// Carries the session ID, the connection mode, the end kind, the side and both texts, all six
// always, empty texts too.
void RaiseSessionEndEvent(int32_t sessionId, int32_t connectionMode, int32_t endKind, int32_t side,
                          const std::wstring& firstText, const std::wstring& secondText);

} // namespace rdgui
