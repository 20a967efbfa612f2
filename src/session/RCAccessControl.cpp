#include "session/RCAccessControl.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "settings/PolicyJson.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>

namespace rdclientbase {
namespace {

using AV = RCAccessControl::AccessValue;

// In field order: remote control, file transfer, disable remote input, switch sides, control
// remote RD, VPN, partner view desktop, share my files, share files with me, print on my
// printers, print on remote printers.
using Preset = std::array<AV, 11>;

Preset PresetOf(RCAccessControl::AccessControlType type)
{
    constexpr AV A = RCAccessControl::Allowed;
    constexpr AV C = RCAccessControl::AfterConfirmation;
    constexpr AV D = RCAccessControl::Denied;
    switch (type) {
    case RCAccessControl::FullAccess:
        return {A, A, A, A, A, A, A, A, A, A, A};
    case RCAccessControl::ConfirmAll:
        return {C, C, C, A, C, C, C, A, A, C, C};
    case RCAccessControl::ViewAndShow:
        return {D, D, D, D, D, D, C, D, D, D, D};
    case RCAccessControl::Presentation:
        return {C, D, A, C, D, D, A, D, D, D, D};
    case RCAccessControl::FileTransferFullAccess:
        return {D, A, D, D, D, D, D, D, D, D, D};
    case RCAccessControl::FileTransferConfirmAll:
        return {D, C, D, D, D, D, D, D, D, D, D};
    case RCAccessControl::VPNFullAccess:
        return {D, D, D, D, D, A, D, D, D, D, D};
    case RCAccessControl::VPNConfirmAll:
        return {D, D, D, D, D, C, D, D, D, D, D};
    default:
        return {D, D, D, D, D, D, D, D, D, D, D};
    }
}

// The order in which subjects travel in commands.
constexpr RCAccessControl::WhatAccess kCommandOrder[] = {
    RCAccessControl::FileTransfer,     RCAccessControl::RemoteControl,    RCAccessControl::DisableRemoteInput,
    RCAccessControl::ChangeSides,      RCAccessControl::ControlRemoteRD,  RCAccessControl::AllowVPN,
    RCAccessControl::AllowPartnerViewDesktop, RCAccessControl::ShareMyFiles, RCAccessControl::ShareFilesWithMe,
    RCAccessControl::PrintOnMyPrinter, RCAccessControl::PrintOnRemotePrinter,
};

// A command names the sides of file sharing and printing as its sender sees them.
RCAccessControl::WhatAccess AsSeenByReceiver(RCAccessControl::WhatAccess what)
{
    switch (what) {
    case RCAccessControl::ShareMyFiles:
        return RCAccessControl::ShareFilesWithMe;
    case RCAccessControl::ShareFilesWithMe:
        return RCAccessControl::ShareMyFiles;
    case RCAccessControl::PrintOnMyPrinter:
        return RCAccessControl::PrintOnRemotePrinter;
    case RCAccessControl::PrintOnRemotePrinter:
        return RCAccessControl::PrintOnMyPrinter;
    default:
        return what;
    }
}

} // namespace

RCAccessControl::RCAccessControl(AccessControlType type) : m_type(type)
{
    const Preset p = PresetOf(type);
    m_remoteControl = p[0];
    m_fileTransfer = p[1];
    m_allowDisableRemoteInput = p[2];
    m_switchSides = p[3];
    m_controlRemoteRD = p[4];
    m_allowVPN = p[5];
    m_allowPartnerViewDesktop = p[6];
    m_shareMyFiles = p[7];
    m_shareFilesWithMe = p[8];
    m_printOnMyPrinters = p[9];
    m_printOnRemotePrinters = p[10];
}

RCAccessControl::AccessValue* RCAccessControl::Field(WhatAccess what)
{
    return const_cast<AccessValue*>(static_cast<const RCAccessControl*>(this)->Field(what));
}

const RCAccessControl::AccessValue* RCAccessControl::Field(WhatAccess what) const
{
    switch (what) {
    case FileTransfer:
        return &m_fileTransfer;
    case RemoteControl:
        return &m_remoteControl;
    case DisableRemoteInput:
        return &m_allowDisableRemoteInput;
    case ChangeSides:
        return &m_switchSides;
    case ControlRemoteRD:
        return &m_controlRemoteRD;
    case AllowVPN:
        return &m_allowVPN;
    case AllowPartnerViewDesktop:
        return &m_allowPartnerViewDesktop;
    case ShareMyFiles:
        return &m_shareMyFiles;
    case ShareFilesWithMe:
        return &m_shareFilesWithMe;
    case PrintOnRemotePrinter:
        return &m_printOnRemotePrinters;
    case PrintOnMyPrinter:
        return &m_printOnMyPrinters;
    default:
        return nullptr;
    }
}

RCAccessControl::AccessValue RCAccessControl::getAccess(WhatAccess what) const
{
    if (static_cast<uint32_t>(what) > static_cast<uint32_t>(PrintOnMyPrinter)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"RCAccessControl::getAccess: Unknown WhatAccess %1%") % static_cast<int32_t>(what));
        return Denied;
    }
    const AccessValue* field = Field(what);
    return field ? *field : Denied;
}

bool RCAccessControl::operator==(const RCAccessControl& other) const
{
    for (WhatAccess what : kCommandOrder)
        if (*Field(what) != *other.Field(what))
            return false;
    return m_disableRemoteInputAtStart == other.m_disableRemoteInputAtStart;
}

RCAccessControl RCAccessControl::MostRestrictive(const RCAccessControl& a, const RCAccessControl& b)
{
    RCAccessControl result(Custom);
    for (WhatAccess what : kCommandOrder)
        *result.Field(what) = std::max(*a.Field(what), *b.Field(what));
    return result;
}

RCAccessControl::AccessControlParameterTable RCAccessControl::MakeParameterTable()
{
    return {
        {FileTransfer, 1},      {RemoteControl, 2},  {DisableRemoteInput, 3},   {ChangeSides, 4},
        {ControlRemoteRD, 5},   {AllowVPN, 6},       {AllowPartnerViewDesktop, 7}, {ShareMyFiles, 8},
        {ShareFilesWithMe, 9},  {PrintOnMyPrinter, 10}, {PrintOnRemotePrinter, 11},
    };
}

bool RCAccessControl::TryGetParameterID(const AccessControlParameterTable& table, WhatAccess what, uint8_t& id)
{
    const auto it = table.find(what);
    if (it == table.end()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"RCAccessControl::TryGetParameterID: Unknown accessControlWhat %1%") %
                   static_cast<int32_t>(what));
        return false;
    }
    id = it->second;
    return true;
}

bool RCAccessControl::TryGetAccessParameterFromBCommand(const rdhelper::BCommand& command, uint8_t id,
                                                        int32_t& value)
{
    const auto param = command.GetParamInt32(id);
    if (param.length == 0) {
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"RCAccessControl::TryGetAccessParameterFromBCommand: No data for %1%") %
                   static_cast<unsigned>(id));
        return false;
    }
    value = param.value;
    return true;
}

RCAccessControl::AccessControlType RCAccessControl::ReadFromBCommand(const rdhelper::BCommand& command,
                                                                     const AccessControlParameterTable& table,
                                                                     uint8_t typeParamId)
{
    const auto type = command.GetParamInt32(typeParamId);
    if (type.length == 0)
        return Undefined;
    const auto readType = static_cast<AccessControlType>(type.value);
    if (readType != Custom) {
        *this = RCAccessControl(readType);
        return readType;
    }
    m_type = Custom;
    for (WhatAccess what : kCommandOrder) {
        uint8_t id = 0;
        int32_t value = 0;
        if (TryGetParameterID(table, what, id) && TryGetAccessParameterFromBCommand(command, id, value))
            *Field(AsSeenByReceiver(what)) = static_cast<AccessValue>(value);
    }
    return Custom;
}

void RCAccessControl::WriteToBCommand(rdhelper::BCommand& command, const AccessControlParameterTable& table,
                                      uint8_t typeParamId) const
{
    command.SetParamInt32(typeParamId, m_type);
    for (WhatAccess what : kCommandOrder) {
        uint8_t id = 0;
        if (TryGetParameterID(table, what, id))
            command.SetParamInt32(id, *Field(what));
    }
}

bool ReadRCAccessControlJson(const std::wstring& json, RCAccessControl& record)
{
    const auto root = rdhelper::ParsePolicyJson(L"ReadRCAccessControlJson", json);
    if (!root || !rdhelper::HasPolicyMember(*root, "AccessType"))
        return false;
    if (const auto type = rdhelper::PolicyInt(*root, "AccessType")) {
        if (*type == RCAccessControl::Custom)
            record.setType(RCAccessControl::Custom);
        else if (*type >= RCAccessControl::FullAccess && *type <= RCAccessControl::ViewAndShow)
            record = RCAccessControl(static_cast<RCAccessControl::AccessControlType>(*type));
        else
            record = RCAccessControl(RCAccessControl::DenyAccess);
    }
    if (record.getType() != RCAccessControl::Custom)
        return true;

    using Setter = void (RCAccessControl::*)(RCAccessControl::AccessValue);
    struct Member {
        const char* name;
        bool takesConfirmation;
        Setter set;
    };
    // 1 is no choice for the file box and for changing sides.
    const Member members[] = {
        {"AllowViewDesktop", true, &RCAccessControl::setAllowPartnerViewDesktop},
        {"AllowRemoteControl", true, &RCAccessControl::setRemoteControl},
        {"AllowTransferFiles", true, &RCAccessControl::setFileTransfer},
        {"AllowVPNConnections", true, &RCAccessControl::setAllowVPN},
        {"AllowControlRondelmark", true, &RCAccessControl::setControlRemoteRD},
        {"AllowTransferFilesWithFilebox", false, &RCAccessControl::setShareMyFiles},
        {"AllowTransferFilesWithFilebox", false, &RCAccessControl::setShareFilesWithMe},
        {"AllowPrintOnMyPrinter", true, &RCAccessControl::setPrintOnMyPrinters},
        {"AllowPrintOnRemotePrinter", true, &RCAccessControl::setPrintOnRemotePrinters},
        {"AllowDirectionChange", false, &RCAccessControl::setSwitchSides},
    };
    for (const Member& member : members) {
        const auto value = rdhelper::PolicyInt(*root, member.name);
        if (value && (*value == RCAccessControl::Allowed || *value == RCAccessControl::Denied ||
                      (member.takesConfirmation && *value == RCAccessControl::AfterConfirmation)))
            (record.*member.set)(static_cast<RCAccessControl::AccessValue>(*value));
    }

    // 3 allows disabling the input and disables it at the start.
    if (const auto value = rdhelper::PolicyInt(*root, "DisableRemoteInput"); value && *value >= 0 && *value <= 3) {
        record.setAllowDisableRemoteInput(*value == 3 ? RCAccessControl::Allowed
                                                      : static_cast<RCAccessControl::AccessValue>(*value));
        record.setDisableRemoteInputAtStart(*value == 3);
    }
    return true;
}

} // namespace rdclientbase
