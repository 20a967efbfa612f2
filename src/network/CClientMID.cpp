#include "network/CClientMID.h"

#include "core/Logging.h"
#include "network/MACAddressSelectionNone.h"
#include "network/MIDHandlingHardware.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/format.hpp>

namespace rdnetwork {

CClientMID::CClientMID(std::shared_ptr<rdhelper::MACAddressSelection> selection,
                       std::weak_ptr<rdhelper::ISettings> settings)
    : MID(std::move(selection)), m_settings(std::move(settings))
{
}

CClientMID::~CClientMID() = default;

void CClientMID::LoadVersion()
{
    const auto settings = m_settings.lock();
    SetMIDVersion(settings ? settings->GetInt(kMIDVersion) : 0);
}

void CClientMID::StoreVersion()
{
    // A version without a text (the servers or the store can name a negative one) would make
    // every request that reads the MID fail: the machine falls back to version 0, which always
    // has one, and stores that instead.
    const int32_t version = GetMIDVersion();
    if (GetHistory().count(version) == 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CClientMID::StoreVersion: no MID of version %1%, using version 0") % version);
        SetMIDVersion(0);
        return;
    }
    if (const auto settings = m_settings.lock())
        settings->SetProperty(kMIDVersion, int32_t(GetMIDVersion()), false, rdhelper::ChangedByLogic);
}

int32_t CClientMID::GetBetaVersion()
{
    const auto settings = m_settings.lock();
    return settings ? settings->GetInt(kMIDBetaVersion) : 0;
}

std::shared_ptr<CClientMID> CreateClientMID(const std::shared_ptr<rdhelper::ISettings>& settings)
{
    auto selection = std::make_shared<MACAddressSelectionNone>();
    auto mid = std::make_shared<CClientMID>(selection, settings);
    mid->AddProvider(std::make_shared<rdhelper::MIDHandlingHardware>(selection));
    return mid;
}

void InitClientMID(const std::shared_ptr<rdhelper::ISettings>& settings)
{
    const std::shared_ptr<CClientMID> mid = CreateClientMID(settings);
    rdhelper::MID::SetInstance(mid);
    // Weakly held, so that a MID replaced by a later start-up is really released.
    const std::weak_ptr<CClientMID> weak = mid;
    if (settings)
        settings->ConnectChanged(rdhelper::Settings::kClientIC, [weak](const std::wstring&, int32_t) {
            if (const auto current = weak.lock())
                current->RefreshCurrent();
        });
    mid->RefreshAll();
}

} // namespace rdnetwork
