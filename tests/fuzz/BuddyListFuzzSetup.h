// What the contacts list's fuzz targets share: one account encryption for every input (an RSA
// pair per input would be most of the run) and a count of the view's blocking, which every
// handled command must leave balanced.
#pragma once

#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/CBuddyClientReceive.h"

#include <memory>

namespace rdfuzz {

inline const std::shared_ptr<rdencrypt::BuddyDataEncryption>& BuddyFuzzEncryption()
{
    static const auto encryption = [] {
        const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"fuzz", 0);
        auto made = std::make_shared<rdencrypt::BuddyDataEncryption>(L"fuzz");
        made->SetAccountKey(keys.accountKeyByPassword);
        return made;
    }();
    return encryption;
}

// Each block raised adds one, each release takes one away.
inline void CountViewBlocking(int& blocked)
{
    rdgui::s_BuddyCommandReceived.connect([&blocked](rdgui::CBuddyClientReceive::eCmd event, void* payload) {
        if (event == rdgui::CBuddyClientReceive::eBlockRefresh)
            blocked += *static_cast<bool*>(payload) ? 1 : -1;
    });
}

} // namespace rdfuzz
