// The string-table keys with which a join request of a session is worded: its question, its
// refusals and its time-out. Each kind of session has its own set; a role that a kind never shows
// has an empty key.
#pragma once

#include <string>

namespace rdgui {

struct PelloquinTexts {
    std::wstring title;
    std::wstring askConfirmation;
    std::wstring titleSecond;
    std::wstring unused;
    std::wstring partnerRejected;
    std::wstring masterRejected;
    std::wstring partnerNotAllowed;
    std::wstring incompatible;
    std::wstring partnerBusy;
    std::wstring requestTimedOut;
    std::wstring askInvite;
    std::wstring askCounterInvite;
    bool operator==(const PelloquinTexts&) const = default;

    static PelloquinTexts Meeting();
    static PelloquinTexts RemoteControl();
    static PelloquinTexts VideoChat();
};

} // namespace rdgui
