#include "ui/remote/ConnectionInfoImpl.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/PartnerText.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "session/CPseudoSocket.h"
#include "session/ClientTextHelpers.h"
#include "session/RCAccessControl.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/RDFoundation.h"

#include <boost/format.hpp>

namespace rdgui {

namespace {

// Remote-control connection mode of an incoming session: only then is its quality known.
constexpr int32_t kConnectionInfoModeRemoteControl = 1;

std::wstring ConnectionInfoUnknownText()
{
    return TLC(L"IDS_VERSION_UNKNOWN");
}

} // namespace

bool ConnectionInfoImpl::Update(ConnectionInfoRecord& record, const std::weak_ptr<CServerClientBaseGUI>& weakSession,
                                const std::weak_ptr<CRemoteDesktop>& weakRemoteDesktop)
{
    const auto session = weakSession.lock();
    if (!session)
        return false;
    const auto socket = session->GetSocket();
    if (!socket || socket->IsClosed())
        return false;
    const int side = session->GetSessionSide();
    if (side == 0)
        return false;

    const rdclientbase::RCAccessControl access = session->GetAccessControl();
    std::wstring partnerVersion = PartnerText(session->GetPartnerVersionText(), kMaxPartnerVersionLength);

    uint32_t width = 0, height = 0, bitsPerPixel = 0, quality = 0;
    if (side == int(CServerClientBaseGUI::kSideIncoming)) {
        if (const auto* incoming = dynamic_cast<const CServerThreadInfo*>(session.get())) {
            width = uint32_t(incoming->GetDisplayWidth());
            height = uint32_t(incoming->GetDisplayHeight());
            bitsPerPixel = uint32_t(incoming->GetDisplayBitsPerPixel());
            if (incoming->GetConnectionMode() == kConnectionInfoModeRemoteControl) {
                const auto settings = rdshared::UserSettingsInstance.Get();
                quality = settings ? uint32_t(settings->GetInt(rdshared::UserSettingsKeys::Remote_Compression)) : 0;
            }
        }
    } else {
        quality = session->GetQualitySettings().TrueColorQuality;
        if (const auto remoteDesktop = weakRemoteDesktop.lock()) {
            const auto dimensions = remoteDesktop->GetRemoteScreenDimensions();
            width = dimensions.width;
            height = dimensions.height;
            bitsPerPixel = remoteDesktop->GetBitsPerPixel();
        }
    }

    if (partnerVersion.empty())
        partnerVersion = ConnectionInfoUnknownText();

    using What = rdclientbase::RCAccessControl::WhatAccess;
    const auto text = [&](What what) { return rdclientbase::RCAccessControl::AccessValueText(int32_t(access.getAccess(what))); };
    record.fileTransfer = text(What::FileTransfer);
    record.remoteControl = text(What::RemoteControl);
    record.vpn = text(What::AllowVPN);
    record.controlRemoteRD = text(What::ControlRemoteRD);
    record.blockRemoteInput = text(What::DisableRemoteInput);
    record.changeSides = text(What::ChangeSides);
    record.viewScreen = text(What::AllowPartnerViewDesktop);
    record.shareFiles = text(What::ShareFilesWithMe);
    record.traffic = CalculateTraffic(*session);
    record.connectionType = session->GetConnectionTypeText();
    record.duration = CalculateDuration(socket->GetStartTime());
    record.display = DisplayText(width, height, bitsPerPixel, quality);
    record.partnerVersion = partnerVersion;
    return true;
}

std::wstring ConnectionInfoImpl::CalculateDuration(uint32_t startMilliseconds)
{
    return rdclientbase::FormatElapsedTime(startMilliseconds);
}

std::wstring ConnectionInfoImpl::CalculateTraffic(const rdshared::CServerClientBase& session)
{
    return TrafficText(session.GetFirstTrafficCounter(), session.GetSecondTrafficCounter());
}

std::wstring ConnectionInfoImpl::TrafficText(uint64_t first, uint64_t second)
{
    try {
        return rdclientbase::FormatByteSize(int64_t(second)) + L" / " + rdclientbase::FormatByteSize(int64_t(first));
    } catch (const rdhelper::CException& e) {
        RD_LOG(300, boost::wformat(L"ConnectionInfoImpl::CalculateTraffic() exception: %1%") %
                        rdhelper::Utf82WString(e.what()));
        return {};
    }
}

std::wstring ConnectionInfoImpl::DisplayText(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t quality)
{
    if (width == 0 || height == 0 || bitsPerPixel == 0 || quality == 0)
        return ConnectionInfoUnknownText();
    std::wstring text = (boost::wformat(L"%1%\u00D7%2%\u00D7%3%bpp") % width % height % bitsPerPixel).str();
    if (bitsPerPixel > 8)
        text += L", Q=" + std::to_wstring(quality);
    return text;
}

} // namespace rdgui
