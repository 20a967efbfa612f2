#include "ui/qt/remote/AccessControlWrapper.h"

#include "session/AccessControlHelpers.h"
#include "session/ClientSettingsKeys.h"
#include "session/RCAccessControlSettings.h"
#include "settings/RDUserDefaults.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/RDFoundation.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QDebug>

#include <array>
#include <utility>

namespace rdgui {

using rdclientbase::RCAccessControl;
using rdshared::RCAccessControlSettings;

namespace accesscontrolwrapper {
namespace {

// The connection modes the class asks about.
constexpr uint32_t kModeRemoteControl = 1;
constexpr uint32_t kModeFileTransfer = 5;
constexpr uint32_t kModeMeeting = 9;

RCAccessControlSettings::ClientOrServer SideOf(unsigned kind)
{
    return static_cast<RCAccessControlSettings::ClientOrServer>(static_cast<int32_t>(kind));
}

} // namespace
} // namespace accesscontrolwrapper

AccessControlWrapper::AccessControlWrapper(unsigned accessControlKind, QObject* parent)
    : QObject(parent), m_kind(accessControlKind),
      m_record(std::make_shared<RCAccessControl>(RCAccessControl::FullAccess))
{
}

std::unique_ptr<AccessControlWrapper> AccessControlWrapper::copy() const
{
    auto other = std::make_unique<AccessControlWrapper>(m_kind);
    other->m_record = std::make_shared<RCAccessControl>(*m_record);
    return other;
}

QStringList AccessControlWrapper::keysAffectingEnforced() const
{
    switch (m_kind) {
    case Outgoing:
        return {stringWithWString(rdshared::UserSettingsKeys::AccessControl_AC_Client_AccessControlType)};
    case Incoming:
        return {stringWithWString(rdclientbase::ClientSettingsKeys::kAccessControl_AC_Server_AccessControlType)};
    default:
        return {};
    }
}

void AccessControlWrapper::setAccessControl(const RCAccessControl& record)
{
    Replace(std::make_shared<RCAccessControl>(record));
}

void AccessControlWrapper::setAccessControlType(unsigned type)
{
    if (type > static_cast<unsigned>(RCAccessControl::DenyAccess))
        return;
    if (type == static_cast<unsigned>(RCAccessControl::Custom))
        Replace(std::make_shared<RCAccessControl>(
            RCAccessControlSettings::LoadCustom(accesscontrolwrapper::SideOf(m_kind))));
    else
        Replace(std::make_shared<RCAccessControl>(static_cast<RCAccessControl::AccessControlType>(type)));
}

void AccessControlWrapper::SetAccess(Subject subject, unsigned unsignedValue)
{
    const auto value = static_cast<RCAccessControl::AccessValue>(static_cast<int32_t>(unsignedValue));
    const unsigned before = Access(subject);
    RCAccessControl& r = *m_record;
    void (AccessControlWrapper::*changed)() = nullptr;
    switch (subject) {
    case RCAccessControl::FileTransfer:
        r.setFileTransfer(value);
        changed = &AccessControlWrapper::fileTransferAccessChanged;
        break;
    case RCAccessControl::RemoteControl:
        r.setRemoteControl(value);
        changed = &AccessControlWrapper::remoteControlAccessChanged;
        break;
    case RCAccessControl::DisableRemoteInput:
        r.setAllowDisableRemoteInput(value);
        changed = &AccessControlWrapper::disableRemoteInputAccessChanged;
        break;
    case RCAccessControl::ChangeSides:
        r.setSwitchSides(value);
        changed = &AccessControlWrapper::changeDirectionAccessChanged;
        break;
    case RCAccessControl::ControlRemoteRD:
        r.setControlRemoteRD(value);
        changed = &AccessControlWrapper::controlRemoteRDAccessChanged;
        break;
    case RCAccessControl::AllowVPN:
        r.setAllowVPN(value);
        changed = &AccessControlWrapper::allowVPNAccessChanged;
        break;
    case RCAccessControl::AllowPartnerViewDesktop:
        r.setAllowPartnerViewDesktop(value);
        changed = &AccessControlWrapper::allowPartnerViewDesktopAccessChanged;
        break;
    case RCAccessControl::ShareMyFiles:
        r.setShareMyFiles(value);
        changed = &AccessControlWrapper::shareMyFilesAccessChanged;
        break;
    case RCAccessControl::ShareFilesWithMe:
        r.setShareFilesWithMe(value);
        changed = &AccessControlWrapper::shareFilesWithMeAccessChanged;
        break;
    default:
        return;
    }
    if (Access(subject) != before)
        emit(this->*changed)();
}

void AccessControlWrapper::setDisableRemoteInputAtStart(bool atStart)
{
    if (m_record->getDisableRemoteInputAtStart() == atStart)
        return;
    m_record->setDisableRemoteInputAtStart(atStart);
    emit disableRemoteInputAtStartChanged();
}

void AccessControlWrapper::pullAccessControls()
{
    Replace(std::make_shared<RCAccessControl>(RCAccessControlSettings::Load(accesscontrolwrapper::SideOf(m_kind))));
}

void AccessControlWrapper::pushAccessControls()
{
    RCAccessControlSettings::Save(accesscontrolwrapper::SideOf(m_kind), *m_record);
    const bool allowed = !m_record->DeniesAllConnections();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    if (m_kind == Incoming)
        defaults->setBool(allowed, rdclientbase::ClientSettingsKeys::kSecurity_AcceptIncoming);
    else if (m_kind == Outgoing)
        defaults->setBool(allowed, rdshared::UserSettingsKeys::AccessControl_AC_AllowOutgoingConnections);
    emit accessControlChanged();
}

bool AccessControlWrapper::isEqualToAccessControl(const QObject* other) const
{
    const auto* wrapper = qobject_cast<const AccessControlWrapper*>(other);
    return wrapper && *wrapper->m_record == *m_record;
}

QString AccessControlWrapper::description() const
{
    QString text;
    QDebug(&text).nospace() << static_cast<const QObject*>(this);
    const std::pair<const char*, QString> items[] = {
        {"type", stringWithWString(RCAccessControl::TypeText(m_record->getType()))},
        {"fileTransferString", fileTransferString()},
        {"remoteControlString", remoteControlString()},
        {"disableRemoteInputString", disableRemoteInputString()},
        {"changeDirectionString", changeDirectionString()},
        {"controlRemoteRDString", controlRemoteRDString()},
        {"allowVPNString", allowVPNString()},
        {"allowPartnerViewDesktopString", allowPartnerViewDesktopString()},
        {"shareMyFilesString", shareMyFilesString()},
        {"shareFilesWithMeString", shareFilesWithMeString()},
    };
    for (const auto& [name, value] : items)
        text += QStringLiteral("\n%1: %2").arg(QLatin1String(name), value);
    return text;
}

QString AccessControlWrapper::AccessValueText(unsigned value)
{
    switch (value) {
    case RCAccessControl::Allowed:
        return stringWithWString(TLC(L"IDS_ACCESS_FULLACCESS"));
    case RCAccessControl::AfterConfirmation:
        return stringWithWString(TLC(L"IDS_ACCESS_CONFIRMALL"));
    case RCAccessControl::Denied:
        return stringWithWString(TLC(L"IDS_ACCESS_DENYALL"));
    default:
        return QStringLiteral("Invalid access value");
    }
}

bool AccessControlWrapper::isRemoteControlConnectionModeAllowed()
{
    return AccessControlHelpers::IsConnectionModeAllowed(accesscontrolwrapper::kModeRemoteControl);
}

bool AccessControlWrapper::isFileTransferConnectionModeAllowed()
{
    return AccessControlHelpers::IsConnectionModeAllowed(accesscontrolwrapper::kModeFileTransfer);
}

bool AccessControlWrapper::isMeetingConnectionModeAllowed()
{
    return AccessControlHelpers::IsConnectionModeAllowed(accesscontrolwrapper::kModeMeeting);
}

void AccessControlWrapper::Replace(std::shared_ptr<RCAccessControl> record)
{
    const std::shared_ptr<RCAccessControl> before = std::exchange(m_record, std::move(record));
    EmitDifferences(*before, *m_record);
    emit accessControlChanged();
}

void AccessControlWrapper::EmitDifferences(const RCAccessControl& before, const RCAccessControl& after)
{
    if (before.getType() != after.getType()) {
        emit accessControlTypeChanged();
        if ((before.getType() == RCAccessControl::Custom) != (after.getType() == RCAccessControl::Custom))
            emit customChanged();
    }
    const std::array<std::pair<Subject, void (AccessControlWrapper::*)()>, 9> subjects{{
        {RCAccessControl::FileTransfer, &AccessControlWrapper::fileTransferAccessChanged},
        {RCAccessControl::RemoteControl, &AccessControlWrapper::remoteControlAccessChanged},
        {RCAccessControl::DisableRemoteInput, &AccessControlWrapper::disableRemoteInputAccessChanged},
        {RCAccessControl::ChangeSides, &AccessControlWrapper::changeDirectionAccessChanged},
        {RCAccessControl::ControlRemoteRD, &AccessControlWrapper::controlRemoteRDAccessChanged},
        {RCAccessControl::AllowVPN, &AccessControlWrapper::allowVPNAccessChanged},
        {RCAccessControl::AllowPartnerViewDesktop, &AccessControlWrapper::allowPartnerViewDesktopAccessChanged},
        {RCAccessControl::ShareMyFiles, &AccessControlWrapper::shareMyFilesAccessChanged},
        {RCAccessControl::ShareFilesWithMe, &AccessControlWrapper::shareFilesWithMeAccessChanged},
    }};
    for (const auto& [subject, signal] : subjects)
        if (before.getAccess(subject) != after.getAccess(subject))
            emit(this->*signal)();
    if (before.getDisableRemoteInputAtStart() != after.getDisableRemoteInputAtStart())
        emit disableRemoteInputAtStartChanged();
}

} // namespace rdgui
