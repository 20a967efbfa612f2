// What the account server's commands about the account itself and its messages hand on: the
// entry lists that listeners of s_BuddyCommandReceived get, and the question that a notice of
// being added to someone's list raises.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rdbuddytypes {

// The payload of eEntryList and eEntryList2.
struct EntryList {
    struct Entry {
        uint32_t id = 0;
        uint32_t value = 0;
        std::wstring name;
        bool flag = false;
        bool operator==(const Entry&) const = default;
    };
    uint32_t key = 0;
    std::vector<Entry> entries;
};

} // namespace rdbuddytypes

namespace rdgui {

// Asked when someone added this computer to a list: the adder's account and ID, its name and an
// extra text. The connection history installs it; without one the notice is only logged.
using AddToListQuestion =
    std::function<void(uint32_t accountId, uint32_t partnerId, const std::wstring& name, const std::wstring& extra)>;
void SetAddToListQuestion(AddToListQuestion question);

} // namespace rdgui
