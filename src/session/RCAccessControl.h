// What the partner of a remote-control session may do, and what this side asks of the partner:
// an access-control type, eleven subject values and the flag that disables the remote input at
// the start. A record is built from the preset of its type; only a Custom record takes single
// values. Loaded from the settings, merged, asked subject by subject and carried in commands.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {

class RCAccessControl {
public:
    // A larger number is more restrictive.
    enum AccessValue : int32_t { Allowed = 0, AfterConfirmation = 1, Denied = 2 };

    enum AccessControlType : int32_t {
        FullAccess = 0,
        ConfirmAll = 1,
        ViewAndShow = 2,
        Custom = 3,
        Presentation = 4,
        FileTransferFullAccess = 5,
        FileTransferConfirmAll = 6,
        VPNFullAccess = 7,
        VPNConfirmAll = 8,
        Undefined = 9,
        DenyAccess = 10,
    };

    // Subjects that can be asked for. 7 and 10 are not stored and always denied.
    enum WhatAccess : int32_t {
        FileTransfer = 0,
        RemoteControl = 1,
        DisableRemoteInput = 2,
        ChangeSides = 3,
        ControlRemoteRD = 4,
        AllowVPN = 5,
        AllowPartnerViewDesktop = 6,
        AllowPresenterHandover = 7,
        ShareMyFiles = 8,
        ShareFilesWithMe = 9,
        ChangeDirectionAskNetworkOnly = 10,
        PrintOnRemotePrinter = 11,
        PrintOnMyPrinter = 12,
    };

    // Subject to parameter id of a command that carries a record.
    using AccessControlParameterTable = std::map<WhatAccess, uint8_t>;

    // The preset of the type; any number outside 0-8 denies everything but is kept as the type.
    explicit RCAccessControl(AccessControlType type);

    AccessControlType getType() const { return m_type; }
    // Changes no subject: a record switched to Custom starts from its former preset.
    void setType(AccessControlType type) { m_type = type; }

    AccessValue getFileTransfer() const { return m_fileTransfer; }
    AccessValue getRemoteControl() const { return m_remoteControl; }
    AccessValue getAllowDisableRemoteInput() const { return m_allowDisableRemoteInput; }
    AccessValue getSwitchSides() const { return m_switchSides; }
    AccessValue getControlRemoteRD() const { return m_controlRemoteRD; }
    AccessValue getAllowVPN() const { return m_allowVPN; }
    AccessValue getAllowPartnerViewDesktop() const { return m_allowPartnerViewDesktop; }
    AccessValue getShareMyFiles() const { return m_shareMyFiles; }
    AccessValue getShareFilesWithMe() const { return m_shareFilesWithMe; }
    AccessValue getPrintOnRemotePrinters() const { return m_printOnRemotePrinters; }
    AccessValue getPrintOnMyPrinters() const { return m_printOnMyPrinters; }

    // Each stores the value only in a Custom record and is ignored otherwise.
    void setFileTransfer(AccessValue value) { SetIfCustom(m_fileTransfer, value); }
    void setRemoteControl(AccessValue value) { SetIfCustom(m_remoteControl, value); }
    void setAllowDisableRemoteInput(AccessValue value) { SetIfCustom(m_allowDisableRemoteInput, value); }
    void setSwitchSides(AccessValue value) { SetIfCustom(m_switchSides, value); }
    void setControlRemoteRD(AccessValue value) { SetIfCustom(m_controlRemoteRD, value); }
    void setAllowVPN(AccessValue value) { SetIfCustom(m_allowVPN, value); }
    void setAllowPartnerViewDesktop(AccessValue value) { SetIfCustom(m_allowPartnerViewDesktop, value); }
    void setShareMyFiles(AccessValue value) { SetIfCustom(m_shareMyFiles, value); }
    void setShareFilesWithMe(AccessValue value) { SetIfCustom(m_shareFilesWithMe, value); }
    void setPrintOnRemotePrinters(AccessValue value) { SetIfCustom(m_printOnRemotePrinters, value); }
    void setPrintOnMyPrinters(AccessValue value) { SetIfCustom(m_printOnMyPrinters, value); }

    // Part of no preset and of no command; set whatever the type.
    bool getDisableRemoteInputAtStart() const { return m_disableRemoteInputAtStart; }
    void setDisableRemoteInputAtStart(bool value) { m_disableRemoteInputAtStart = value; }

    // Denied for the subjects that are not stored and, logged, for unknown numbers.
    AccessValue getAccess(WhatAccess what) const;

    // The subjects and the flag; the type is not compared.
    bool operator==(const RCAccessControl& other) const;
    // File transfer, the partner's view of the desktop and VPN all denied: the record allows no
    // connection at all.
    bool DeniesAllConnections() const
    {
        return m_fileTransfer == Denied && m_allowPartnerViewDesktop == Denied && m_allowVPN == Denied;
    }

    // A Custom record with the larger value of each subject and the flag clear.
    static RCAccessControl MostRestrictive(const RCAccessControl& a, const RCAccessControl& b);

    // Texts of the three vocabularies: localised for the interface, English for the log. Every
    // lookup before InitTexts, and every number outside a table, gives that table's fallback.
    static std::wstring AccessValueText(int32_t value);
    static std::wstring AccessValueLogText(int32_t value);
    static std::wstring TypeText(int32_t type);
    static std::wstring SubjectText(int32_t subject);
    // The record's eleven values with their English texts; neither the type nor the flag.
    static std::wstring ToString(const RCAccessControl& record);
    // Fills the tables from the string table, replacing what they held. Runs once on the main
    // thread at start-up, before any session exists; afterwards the tables are only read.
    static void InitTexts();

    // The eleven stored subjects with the ids of the commands that carry a record.
    static AccessControlParameterTable MakeParameterTable();
    // False, logged, when the table has no entry for the subject.
    static bool TryGetParameterID(const AccessControlParameterTable& table, WhatAccess what, uint8_t& id);
    // False, logged at level 70, unless the parameter holds exactly four bytes.
    static bool TryGetAccessParameterFromBCommand(const rdhelper::BCommand& command, uint8_t id, int32_t& value);

    // Without a four-byte type parameter: Undefined, record unchanged. A Custom command sets the
    // subjects it carries (the sides of file sharing and printing swapped, as seen from here); any
    // other type makes the record that type's preset. Returns the type read.
    AccessControlType ReadFromBCommand(const rdhelper::BCommand& command, const AccessControlParameterTable& table,
                                       uint8_t typeParamId);
    // The type and every subject in the table, whatever the type; never the flag.
    void WriteToBCommand(rdhelper::BCommand& command, const AccessControlParameterTable& table,
                         uint8_t typeParamId) const;

private:
    void SetIfCustom(AccessValue& field, AccessValue value)
    {
        if (m_type == Custom)
            field = value;
    }
    // The field of a stored subject; nullptr for the others.
    AccessValue* Field(WhatAccess what);
    const AccessValue* Field(WhatAccess what) const;

    AccessControlType m_type;
    AccessValue m_remoteControl;
    AccessValue m_fileTransfer;
    AccessValue m_allowDisableRemoteInput;
    bool m_disableRemoteInputAtStart = false;
    AccessValue m_switchSides;
    AccessValue m_controlRemoteRD;
    AccessValue m_allowVPN;
    AccessValue m_allowPartnerViewDesktop;
    AccessValue m_shareMyFiles;
    AccessValue m_shareFilesWithMe;
    AccessValue m_printOnMyPrinters;
    AccessValue m_printOnRemotePrinters;
};

// Fills the record from an access-control policy text. Without "AccessType" (or with a text that
// is no complete JSON document, which is logged) false and the record unchanged. An integer type
// 0-2 selects that preset, 3 makes the record Custom with its values kept, any other integer
// selects DenyAccess. A Custom record then takes the subjects the text gives.
bool ReadRCAccessControlJson(const std::wstring& json, RCAccessControl& record);

} // namespace rdclientbase
