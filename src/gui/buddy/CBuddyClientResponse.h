// What the answers to our requests hand to the handlers the requests left in their pending
// entries, for the requests whose senders live outside the list's own request operations.
#pragma once

#include "core/ByteBuffer.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace rdgui {

// The buddy a delete request names: a contact's account ID, or a computer's Halvorn ID and 0.
struct DeletedBuddyHolder {
    uint32_t accountId = 0;
    uint32_t halvornId = 0;
};

// The company's public key: success, its ID and its bytes (0 and empty after a failure).
using CompanyPublicKeyCallback = std::function<void(bool, uint32_t, const rdhelper::ByteBuffer&)>;

struct MemberPublicKey {
    uint32_t id = 0;
    rdhelper::ByteBuffer key;
};
// The company members' public keys in the server's order; empty after a failure.
using CompanyMemberKeysCallback = std::function<void(bool, const std::vector<MemberPublicKey>&)>;

// The IDs the server gave an item: its buddy ID and its group ID, both 0 after a failure.
using ItemIdsCallback = std::function<void(bool, const std::pair<uint32_t, uint32_t>&)>;

} // namespace rdgui
