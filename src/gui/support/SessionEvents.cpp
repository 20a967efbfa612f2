/*
 * Each function packs its arguments into a fresh property set and raises that set on the one event
 * hub. Nothing is kept between calls, so the start and the end of a session are tied together only
 * by the session ID they carry.
 */
#include "gui/support/SessionEvents.h"

#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/EventType.h"

#include <memory>

namespace rdgui {

void RaiseSessionStartEvent(int32_t sessionId, int32_t connectionMode, int32_t startKind, bool flag)
{
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt(rdshared::EventParam::SessionID, sessionId);
    properties->SetInt(rdshared::EventParam::SessionMode, connectionMode);
    properties->SetInt(rdshared::EventParam::SessionType, startKind);
    properties->SetBool(rdshared::EventParam::SessionStartFlag, flag);
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_RD_SESSION_START, properties);
}

void RaiseSessionEndEvent(int32_t sessionId, int32_t connectionMode, int32_t endKind, int32_t side,
                          const std::wstring& firstText, const std::wstring& secondText)
{
    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt(rdshared::EventParam::SessionID, sessionId);
    properties->SetInt(rdshared::EventParam::SessionMode, connectionMode);
    // The end kind travels as EndReason and the side as EndCode. All four leading parameters are
    // int32_t, so the compiler does not catch two of them swapped at a call.
    properties->SetInt(rdshared::EventParam::EndReason, endKind);
    properties->SetInt(rdshared::EventParam::EndCode, side);
    properties->SetString(rdshared::EventParam::EndText1, firstText);
    properties->SetString(rdshared::EventParam::EndText2, secondText);
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_RD_SESSION_END, properties);
}

} // namespace rdgui
