// The interface process's name cache: names for partner IDs taken from the computers-and-contacts
// list, for the session code of this process and, over the IPC link, for the other processes of
// the product. It keeps no names of its own, so every answer reflects the list as it is.
#pragma once

#include "screen/CNameCache.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdgui {

class CNameCacheGUI : public rdshared::CNameCache {
public:
    // Makes the process's cache when there is none; false, leaving the first, otherwise.
    static bool Create();
    // The process's cache when it is this class; empty before Create.
    static std::shared_ptr<CNameCacheGUI> GetInstance();

    // The item name (not the display name) of the computer with the ID.
    std::wstring GetComputerName(uint32_t halvornId) override;
    // The name of the contact one of whose machines has the ID.
    std::wstring GetContactName(uint32_t halvornId) override;
    // Answers with a push of both names to the desktop processes (mask 4).
    void Received_NameCacheRequest(const rdhelper::BCommand& request) override;

private:
    CNameCacheGUI() = default;
};

} // namespace rdgui
