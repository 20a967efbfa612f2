// The session member through which the other members of a network session reach the carriers
// of its remote session: a carrier by selector, the type of the carrier in use, a request for a
// further carrier, and the short text naming the carriers that the session statistics report.
// Every operation answers "nothing" once the remote session has gone.
#pragma once

#include "network/RDSessionInformationMember.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdasiolib {
class Carrier;
}

namespace rdnetwork {

class CarrierControl : public RDSessionInformationMember {
public:
    // Selectors of the description's carriers: the active one, the other one, the UDP one.
    static constexpr int32_t kSelectorActive = 1000;
    static constexpr int32_t kSelectorOther = 1001;
    static constexpr int32_t kSelectorUdp = 3;

    explicit CarrierControl(const RemoteSessionOwner& owner) : m_owner(&owner) {}

    // Empty for a negative selector.
    std::shared_ptr<rdasiolib::Carrier> GetCarrier(int32_t selector) const;
    // The carrier type the session's carrier container uses; 0 when the session is gone.
    int32_t GetActiveCarrierType() const;
    // Asks the session for a new carrier of that index; a non-zero value lets this side set it up.
    void RequestCarrier(int32_t carrierIndex, int32_t value);
    // "Tcp+UDP (Http+UDP)": the active carrier's kind, then the other carrier's in brackets, each
    // with "+UDP" while a UDP carrier runs beside a router carrier. Empty when the session is gone.
    std::wstring GetCarrierDescription() const;

private:
    std::shared_ptr<rdasiolib::RemoteSession> LockSession() const;

    const RemoteSessionOwner* m_owner;
};

} // namespace rdnetwork
