// The numbers and texts of the access-control vocabularies, and the record's log line.
#include "session/RCAccessControl.h"

#include "gui/shell/LocalizedStrings.h"

#include <boost/format.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace rdclientbase {
namespace rcaccesscontroltexts {
namespace {

// A number's texts: localised, English.
using TextTable = std::map<int32_t, std::pair<std::wstring, std::wstring>>;

struct Tables {
    TextTable values;
    TextTable types;
    TextTable subjects;
};

// A row without a key shows its English text in every language.
struct Row {
    int32_t number;
    const wchar_t* key;
    const wchar_t* english;
};

const Row kValueRows[] = {
    {RCAccessControl::Allowed, L"IDS_ACCESS_FULLACCESS", L"Allowed"},
    {RCAccessControl::AfterConfirmation, L"IDS_ACCESS_CONFIRMALL", L"After confirmation"},
    {RCAccessControl::Denied, L"IDS_ACCESS_DENYALL", L"Denied"},
};

const Row kTypeRows[] = {
    {RCAccessControl::FullAccess, L"IDS_ACCESS_CONTROLTYPE_FULLACCESS", L"Full Access"},
    {RCAccessControl::ConfirmAll, L"IDS_ACCESS_CONTROLTYPE_CONFIRMALL", L"Confirm all"},
    {RCAccessControl::ViewAndShow, L"IDS_ACCESS_CONTROLTYPE_VIEWANDSHOW", L"View and show"},
    {RCAccessControl::Custom, L"IDS_ACCESS_CUSTOM", L"Custom settings"},
    {RCAccessControl::Presentation, L"IDS_ACCESS_PRESENTATION", L"Presentation"},
    {RCAccessControl::FileTransferFullAccess, L"IDS_ACCESS_CONTROLTYPE_FTFULLACCESS", L"File transfer full access"},
    {RCAccessControl::FileTransferConfirmAll, L"IDS_ACCESS_CONTROLTYPE_FTCONFIRMALL", L"File transfer confirm all"},
    {RCAccessControl::VPNFullAccess, L"IDS_ACCESS_CONTROLTYPE_VPNFULLACCESS", L"VPN full access"},
    {RCAccessControl::VPNConfirmAll, L"IDS_ACCESS_CONTROLTYPE_VPNCONFIRMALL", L"VPN confirm all"},
    {RCAccessControl::Undefined, nullptr, L"Undefined access control type"},
    {RCAccessControl::DenyAccess, nullptr, L"Deny access"},
};

const Row kSubjectRows[] = {
    {RCAccessControl::FileTransfer, L"IDS_ACCESS_FILETRANSFERACCESS", L"File transfer access"},
    {RCAccessControl::RemoteControl, L"IDS_ACCESS_REMOTECONTROLACCESS", L"Remote control access"},
    {RCAccessControl::DisableRemoteInput, L"IDS_ACCESS_DISABLEREMOTEINPUT", L"Disable remote input"},
    {RCAccessControl::ChangeSides, L"IDS_ACCESS_CHANGESIDESALLOWED", L"Change sides allowed"},
    {RCAccessControl::ControlRemoteRD, L"IDS_ACCESS_CONTROLREMOTERD", L"Control remote RD"},
    {RCAccessControl::AllowVPN, L"IDS_ACCESS_ALLOWVPN", L"Allow VPN"},
    {RCAccessControl::AllowPartnerViewDesktop, L"IDS_ACCESS_ALLOWPARTNERVIEWDESKTOP", L"Allow partner to view desktop"},
    {RCAccessControl::AllowPresenterHandover, nullptr, L"Allow presenter handover"},
    {RCAccessControl::ShareMyFiles, nullptr, L"Share my files"},
    {RCAccessControl::ShareFilesWithMe, nullptr, L"Share files with me"},
    {RCAccessControl::ChangeDirectionAskNetworkOnly, nullptr, L"Change direction ask network only"},
    {RCAccessControl::PrintOnRemotePrinter, L"IDS_ACCESS_PRINTONREMOTEPRINTER_CLIENT", L"Print on remote printer"},
    {RCAccessControl::PrintOnMyPrinter, L"IDS_ACCESS_PRINTONMYPRINTER_SERVER", L"Print on my printer"},
};

constexpr const wchar_t* kInvalidValue = L"Invalid access value";
constexpr const wchar_t* kInvalidType = L"Invalid access control type (out of range)";
constexpr const wchar_t* kInvalidSubject = L"Invalid access control subject (out of range)";

template <std::size_t N>
TextTable Localise(const Row (&rows)[N])
{
    TextTable table;
    for (const Row& row : rows)
        table.emplace(row.number, std::make_pair(row.key ? GetLocalizedWString(row.key) : row.english, row.english));
    return table;
}

// Empty until InitTexts; replaced whole, so a reader keeps the tables it took.
std::mutex g_tablesLock;
std::shared_ptr<const Tables> g_tables = std::make_shared<const Tables>();

std::shared_ptr<const Tables> CurrentTables()
{
    std::lock_guard lock(g_tablesLock);
    return g_tables;
}

enum class Vocabulary { Values, Types, Subjects };

std::wstring TextOf(const Tables& tables, Vocabulary vocabulary, int32_t number, bool english)
{
    const TextTable& table = vocabulary == Vocabulary::Values  ? tables.values
                             : vocabulary == Vocabulary::Types ? tables.types
                                                               : tables.subjects;
    const auto found = table.find(number);
    if (found == table.end())
        return vocabulary == Vocabulary::Values  ? kInvalidValue
               : vocabulary == Vocabulary::Types ? kInvalidType
                                                 : kInvalidSubject;
    return english ? found->second.second : found->second.first;
}

std::wstring TextOf(Vocabulary vocabulary, int32_t number, bool english)
{
    return TextOf(*CurrentTables(), vocabulary, number, english);
}

void FillTables()
{
    auto tables = std::make_shared<Tables>();
    tables->values = Localise(kValueRows);
    tables->types = Localise(kTypeRows);
    tables->subjects = Localise(kSubjectRows);
    std::lock_guard lock(g_tablesLock);
    g_tables = std::move(tables);
}

} // namespace
} // namespace rcaccesscontroltexts

std::wstring RCAccessControl::AccessValueText(int32_t value)
{
    return rcaccesscontroltexts::TextOf(rcaccesscontroltexts::Vocabulary::Values, value, false);
}

std::wstring RCAccessControl::AccessValueLogText(int32_t value)
{
    return rcaccesscontroltexts::TextOf(rcaccesscontroltexts::Vocabulary::Values, value, true);
}

std::wstring RCAccessControl::TypeText(int32_t type)
{
    return rcaccesscontroltexts::TextOf(rcaccesscontroltexts::Vocabulary::Types, type, false);
}

std::wstring RCAccessControl::SubjectText(int32_t subject)
{
    return rcaccesscontroltexts::TextOf(rcaccesscontroltexts::Vocabulary::Subjects, subject, false);
}

std::wstring RCAccessControl::ToString(const RCAccessControl& record)
{
    const auto tables = rcaccesscontroltexts::CurrentTables();
    const auto text = [&tables](AccessValue value) {
        return rcaccesscontroltexts::TextOf(*tables, rcaccesscontroltexts::Vocabulary::Values, value, true);
    };
    return (boost::wformat(L"RCAccessControl: RemoteControl='%1%', FileTransfer='%2%', ControlRemoteRD='%3%', "
                           L"SwitchSides='%4%', AllowDisableRemoteInput='%5%', AllowVPN='%6%', "
                           L"AllowPartnerViewDesktop='%7%', ShareMyFiles='%8%', ShareFilesWithMe='%9%', "
                           L"PrintOnMyPrinters='%10%', PrintOnRemotePrinters='%11%'") %
            text(record.m_remoteControl) % text(record.m_fileTransfer) % text(record.m_controlRemoteRD) %
            text(record.m_switchSides) % text(record.m_allowDisableRemoteInput) % text(record.m_allowVPN) %
            text(record.m_allowPartnerViewDesktop) % text(record.m_shareMyFiles) % text(record.m_shareFilesWithMe) %
            text(record.m_printOnMyPrinters) % text(record.m_printOnRemotePrinters))
        .str();
}

void RCAccessControl::InitTexts() { rcaccesscontroltexts::FillTables(); }

} // namespace rdclientbase
