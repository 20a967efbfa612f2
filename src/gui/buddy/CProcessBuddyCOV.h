// The customised quick-support edition's side of the contacts list. The edition is tied to one
// supporter's account ("CM_PartnerAccountID"): instead of a user's sign-in, the account server
// gives this computer a temporary account session towards that partner. This logic asks for the
// session whenever the program is on the network with a known ID, drops it when the network goes,
// switches the main window's chat on while a machine of the partner is online, keeps this
// computer's display name up to date in the session and in the chat with the partner, and signs
// the session off at shut-down. Process-wide state, no instances; events arrive on the main thread.
#pragma once

#include "gui/buddy/CBuddyClientReceive.h"

#include <cstdint>
#include <functional>
#include <set>

namespace rdhelper {
class InstantSupportData;
}

namespace rdgui {

class CProcessBuddyCOV {
public:
    using InstantSupportDataHandler = std::function<void(const rdhelper::InstantSupportData&)>;

    CProcessBuddyCOV() = delete;

    // Listens to the list's events and to the settings of the display name, the network login and
    // this computer's ID, then applies the current network login. A repeated call first drops the
    // earlier connections, so that nothing is handled twice.
    static void Start();
    // For a service queue: the list's events only (also dropping an earlier receive connection).
    static void ConnectReceiver();
    static void SetInstantSupportDataHandler(InstantSupportDataHandler handler);
    // Signs the temporary session off with the IDs as they stand (0 before any answer) and drops
    // every connection.
    static void Stop();

    static void ReceiveBuddyCmd(CBuddyClientReceive::eCmd event, void* payload);

    // For tests and logs: the state the answers and events left.
    struct State {
        uint32_t temporaryAccountId = 0;
        uint32_t partnerBuddyId = 0;
        uint32_t temporarySessionId = 0;
        bool waitingForOwnId = false;
        std::set<uint32_t> onlineSessions;
    };
    static State GetState();
    // Back to the state at program start, every connection dropped and no handler.
    static void Reset();
};

} // namespace rdgui
