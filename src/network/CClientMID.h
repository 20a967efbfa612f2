// The network side's machine identifier: the MID whose current version survives restarts in the
// machine setting "MIDVersion". The network start-up creates it with this platform's provider,
// installs it as the process-wide MID and recomputes it whenever "ClientIC" changes.
#pragma once

#include "core/MID.h"

#include <memory>

namespace rdhelper {
class ISettings;
}

namespace rdnetwork {

class CClientMID : public rdhelper::MID {
public:
    static constexpr const wchar_t* kMIDVersion = L"MIDVersion";
    static constexpr const wchar_t* kMIDBetaVersion = L"MIDBetaVersion";

    // The settings are the machine's; held weakly, since they keep this object's change handler.
    CClientMID(std::shared_ptr<rdhelper::MACAddressSelection> selection, std::weak_ptr<rdhelper::ISettings> settings);
    ~CClientMID() override;

    void LoadVersion() override;
    void StoreVersion() override;
    int32_t GetBetaVersion() override;

private:
    std::weak_ptr<rdhelper::ISettings> m_settings;
};

// A client MID over a new MAC-address selection, with this platform's provider over the same one.
std::shared_ptr<CClientMID> CreateClientMID(const std::shared_ptr<rdhelper::ISettings>& settings);
// Creates the client MID, installs it as the process-wide MID (releasing a previous one), lets a
// change of "ClientIC" recompute it, and computes it with the stored version.
void InitClientMID(const std::shared_ptr<rdhelper::ISettings>& settings);

} // namespace rdnetwork
