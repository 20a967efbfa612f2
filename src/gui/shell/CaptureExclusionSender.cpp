#include "gui/shell/CaptureExclusionSender.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "desktop/DesktopGuiCommands.h"
#include "settings/ISettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

namespace rdgui {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::DesktopGuiCommands;

std::shared_ptr<CaptureExclusionSender> CaptureExclusionSender::Create(std::shared_ptr<rdhelper::ISettings> settings,
                                                                       std::shared_ptr<InterProcessBase> link)
{
    std::shared_ptr<CaptureExclusionSender> sender(new CaptureExclusionSender(std::move(settings), std::move(link)));
    sender->Connect();
    return sender;
}

CaptureExclusionSender::CaptureExclusionSender(std::shared_ptr<rdhelper::ISettings> settings,
                                               std::shared_ptr<InterProcessBase> link)
    : m_settings(std::move(settings)), m_link(std::move(link))
{
}

CaptureExclusionSender::~CaptureExclusionSender() = default;

void CaptureExclusionSender::Connect()
{
    const std::weak_ptr<CaptureExclusionSender> weak = weak_from_this();
    const auto sendList = [weak] {
        if (const auto self = weak.lock())
            self->Send();
    };
    const auto sendSelection = [weak] {
        if (const auto self = weak.lock())
            self->SendSelection();
    };
    const auto send = [sendList, sendSelection] {
        sendList();
        sendSelection();
    };
    if (const auto settings = m_settings.lock()) {
        m_changed = settings->ConnectChanged(
            rdshared::UserSettingsKeys::GrabExcludeWindowNrList,
            rdhelper::ChangedSlot([sendList](const std::wstring&, const rdhelper::PropertyValue&) { sendList(); }));
        m_selectionChanged = settings->ConnectChanged(
            rdshared::UserSettingsKeys::ApplicationSelectionPID,
            rdhelper::ChangedSlot(
                [sendSelection](const std::wstring&, const rdhelper::PropertyValue&) { sendSelection(); }));
    }
    if (const auto link = m_link.lock()) {
        m_processConnected = link->ConnectOnProcessConnected([send](uint32_t type) {
            if (type == InterProcessBase::ProcessTypeDesktop)
                send();
        });
        m_initialized = link->ConnectOnInitialized(send);
    }
}

BCommand CaptureExclusionSender::MakeCommand(const std::vector<int32_t>& windows)
{
    const std::vector<uint8_t> bytes = DesktopGuiCommands::EncodeWindowList(windows);
    BCommand command(DesktopGuiCommands::kTypeCaptureExclusion, BCommand::ClassIpcControl);
    command.SetParam(DesktopGuiCommands::kParamWindowList, bytes.data(), int32_t(bytes.size()));
    return command;
}

BCommand CaptureExclusionSender::MakeSelectionCommand(int32_t pid)
{
    BCommand command(DesktopGuiCommands::kTypeApplicationSelection, BCommand::ClassIpcControl);
    command.SetParamU32(DesktopGuiCommands::kParamApplicationPid, uint32_t(std::max(pid, 0)));
    return command;
}

bool CaptureExclusionSender::DesktopConnected(const std::shared_ptr<InterProcessBase>& link) const
{
    return link && (link->GetDestinationMask(true) & InterProcessBase::ProcessTypeDesktop);
}

void CaptureExclusionSender::Send()
{
    const auto settings = m_settings.lock();
    const auto link = m_link.lock();
    if (!settings || !DesktopConnected(link))
        return;
    const rdhelper::PropertyValue value = settings->GetValue(rdshared::UserSettingsKeys::GrabExcludeWindowNrList);
    const auto* windows = std::get_if<std::vector<int32_t>>(&value);
    BCommand command = MakeCommand(windows ? *windows : std::vector<int32_t>());
    link->SendCommand(command, InterProcessBase::ProcessTypeDesktop, {}, 0, false);
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CaptureExclusionSender: %1% windows left out of the desktop process's capture") %
               (windows ? windows->size() : 0));
}

void CaptureExclusionSender::SendSelection()
{
    const auto settings = m_settings.lock();
    const auto link = m_link.lock();
    if (!settings || !DesktopConnected(link))
        return;
    const rdhelper::PropertyValue value = settings->GetValue(rdshared::UserSettingsKeys::ApplicationSelectionPID);
    int32_t pid = 0;
    if (const auto* narrow = std::get_if<int32_t>(&value))
        pid = *narrow;
    else if (const auto* wide = std::get_if<int64_t>(&value))
        pid = *wide > 0 && *wide <= INT32_MAX ? int32_t(*wide) : 0;
    BCommand command = MakeSelectionCommand(pid);
    link->SendCommand(command, InterProcessBase::ProcessTypeDesktop, {}, 0, false);
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CaptureExclusionSender: application %1% picked for the desktop process") % pid);
}

} // namespace rdgui
