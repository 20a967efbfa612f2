#include "session/CommandAccessControlHelpers.h"

#include "core/BCommand.h"
#include "core/Logging.h"

namespace rdclientbase {
namespace commandaccesscontrolhelpers {
namespace {

constexpr uint8_t kTypeParam = 0;

// Built once, on first use, and only read afterwards.
const RCAccessControl::AccessControlParameterTable& RSTable()
{
    static const RCAccessControl::AccessControlParameterTable table = RCAccessControl::MakeParameterTable();
    return table;
}

const RCAccessControl::AccessControlParameterTable& RDTable()
{
    static const RCAccessControl::AccessControlParameterTable table = RCAccessControl::MakeParameterTable();
    return table;
}

RCAccessControl::AccessControlType ReadIfType(RCAccessControl& record, const rdhelper::BCommand& command,
                                              uint8_t commandType,
                                              const RCAccessControl::AccessControlParameterTable& table,
                                              const wchar_t* refusal)
{
    if (command.GetType() != commandType) {
        RD_LOG(rdhelper::LogLevel::Error, std::wstring(refusal));
        return RCAccessControl::Undefined;
    }
    return record.ReadFromBCommand(command, table, kTypeParam);
}

void WriteIfType(const RCAccessControl& record, rdhelper::BCommand& command, uint8_t commandType,
                 const RCAccessControl::AccessControlParameterTable& table, const wchar_t* refusal)
{
    if (command.GetType() != commandType) {
        RD_LOG(rdhelper::LogLevel::Error, std::wstring(refusal));
        return;
    }
    record.WriteToBCommand(command, table, kTypeParam);
}

} // namespace
} // namespace commandaccesscontrolhelpers


RCAccessControl::AccessControlType RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(
    RCAccessControl& record, const rdhelper::BCommand& command)
{
    namespace h = commandaccesscontrolhelpers;
    return h::ReadIfType(record, command, RSCmdSendAccessControls, h::RSTable(),
                         L"RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand: cmd is no "
                         L"RSCmdSendAccessControls");
}

void RSCommandAccessControlHelper::ApplyAccessControlToRSCommand(const RCAccessControl& record,
                                                                 rdhelper::BCommand& command)
{
    namespace h = commandaccesscontrolhelpers;
    h::WriteIfType(record, command, RSCmdSendAccessControls, h::RSTable(),
                   L"RSCommandAccessControlHelper::ApplyAccessControlToRSCommand: cmd is no RSCmdSendAccessControls");
}

RCAccessControl::AccessControlType RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand(
    RCAccessControl& record, const rdhelper::BCommand& command)
{
    namespace h = commandaccesscontrolhelpers;
    return h::ReadIfType(record, command, RDCmdSendAccessControl, h::RDTable(),
                         L"RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand: cmd is no "
                         L"RDCmdSendAccessControl");
}

void RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(const RCAccessControl& record,
                                                                 rdhelper::BCommand& command)
{
    namespace h = commandaccesscontrolhelpers;
    h::WriteIfType(record, command, RDCmdSendAccessControl, h::RDTable(),
                   L"RDCommandAccessControlHelper::ApplyAccessControlToRDCommand: cmd is no RDCmdSendAccessControl");
}

} // namespace rdclientbase
