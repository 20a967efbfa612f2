#include "gui/shell/CaptureExclusionSender.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "session/DesktopGuiCommands.h"
#include "settings/ISettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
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
    const auto send = [weak] {
        if (const auto self = weak.lock())
            self->Send();
    };
    if (const auto settings = m_settings.lock())
        m_changed = settings->ConnectChanged(rdshared::UserSettingsKeys::GrabExcludeWindowNrList,
                                             rdhelper::ChangedSlot([send](const std::wstring&,
                                                                          const rdhelper::PropertyValue&) { send(); }));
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

void CaptureExclusionSender::Send()
{
    const auto settings = m_settings.lock();
    const auto link = m_link.lock();
    if (!settings || !link || !(link->GetDestinationMask(true) & InterProcessBase::ProcessTypeDesktop))
        return;
    const rdhelper::PropertyValue value = settings->GetValue(rdshared::UserSettingsKeys::GrabExcludeWindowNrList);
    const auto* windows = std::get_if<std::vector<int32_t>>(&value);
    BCommand command = MakeCommand(windows ? *windows : std::vector<int32_t>());
    link->SendCommand(command, InterProcessBase::ProcessTypeDesktop, {}, 0, false);
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CaptureExclusionSender: %1% windows left out of the desktop process's capture") %
               (windows ? windows->size() : 0));
}

} // namespace rdgui
