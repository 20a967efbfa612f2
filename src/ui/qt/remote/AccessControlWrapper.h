// The interface's model of one access-control record, shared by the session's remote properties,
// the preferences and the access-control details dialog. Every subject is a Qt property with its
// display text; replacing the record (set, pull from the settings, switch of type) signals each
// subject whose value changed. The wrapper's kind names the settings side it loads from and
// stores to: 0 outgoing, 1 incoming, anything else none. Main thread only.
#pragma once

#include "session/RCAccessControl.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace rdgui {

class AccessControlWrapper : public QObject {
    Q_OBJECT
    Q_PROPERTY(unsigned accessControlKind READ accessControlKind CONSTANT)
    Q_PROPERTY(QStringList keysAffectingEnforced READ keysAffectingEnforced CONSTANT)
    Q_PROPERTY(bool server READ isServer CONSTANT)
    Q_PROPERTY(unsigned accessControlType READ accessControlType WRITE setAccessControlType NOTIFY
                   accessControlTypeChanged)
    Q_PROPERTY(bool custom READ isCustom NOTIFY customChanged)
    Q_PROPERTY(unsigned fileTransferAccess READ fileTransferAccess WRITE setFileTransferAccess NOTIFY
                   fileTransferAccessChanged)
    Q_PROPERTY(QString fileTransferString READ fileTransferString NOTIFY fileTransferAccessChanged)
    Q_PROPERTY(unsigned remoteControlAccess READ remoteControlAccess WRITE setRemoteControlAccess NOTIFY
                   remoteControlAccessChanged)
    Q_PROPERTY(QString remoteControlString READ remoteControlString NOTIFY remoteControlAccessChanged)
    Q_PROPERTY(unsigned disableRemoteInputAccess READ disableRemoteInputAccess WRITE setDisableRemoteInputAccess
                   NOTIFY disableRemoteInputAccessChanged)
    Q_PROPERTY(QString disableRemoteInputString READ disableRemoteInputString NOTIFY disableRemoteInputAccessChanged)
    Q_PROPERTY(unsigned changeDirectionAccess READ changeDirectionAccess WRITE setChangeDirectionAccess NOTIFY
                   changeDirectionAccessChanged)
    Q_PROPERTY(QString changeDirectionString READ changeDirectionString NOTIFY changeDirectionAccessChanged)
    Q_PROPERTY(unsigned controlRemoteRDAccess READ controlRemoteRDAccess WRITE setControlRemoteRDAccess NOTIFY
                   controlRemoteRDAccessChanged)
    Q_PROPERTY(QString controlRemoteRDString READ controlRemoteRDString NOTIFY controlRemoteRDAccessChanged)
    Q_PROPERTY(unsigned allowVPNAccess READ allowVPNAccess WRITE setAllowVPNAccess NOTIFY allowVPNAccessChanged)
    Q_PROPERTY(QString allowVPNString READ allowVPNString NOTIFY allowVPNAccessChanged)
    Q_PROPERTY(unsigned allowPartnerViewDesktopAccess READ allowPartnerViewDesktopAccess WRITE
                   setAllowPartnerViewDesktopAccess NOTIFY allowPartnerViewDesktopAccessChanged)
    Q_PROPERTY(QString allowPartnerViewDesktopString READ allowPartnerViewDesktopString NOTIFY
                   allowPartnerViewDesktopAccessChanged)
    Q_PROPERTY(unsigned shareMyFilesAccess READ shareMyFilesAccess WRITE setShareMyFilesAccess NOTIFY
                   shareMyFilesAccessChanged)
    Q_PROPERTY(QString shareMyFilesString READ shareMyFilesString NOTIFY shareMyFilesAccessChanged)
    Q_PROPERTY(unsigned shareFilesWithMeAccess READ shareFilesWithMeAccess WRITE setShareFilesWithMeAccess NOTIFY
                   shareFilesWithMeAccessChanged)
    Q_PROPERTY(QString shareFilesWithMeString READ shareFilesWithMeString NOTIFY shareFilesWithMeAccessChanged)
    Q_PROPERTY(bool disableRemoteInputAtStart READ isDisableRemoteInputAtStart WRITE setDisableRemoteInputAtStart
                   NOTIFY disableRemoteInputAtStartChanged)

public:
    enum Kind : unsigned { Outgoing = 0, Incoming = 1 };

    // A record of type 0 (every subject allowed).
    explicit AccessControlWrapper(unsigned accessControlKind, QObject* parent = nullptr);

    // A new wrapper, without parent, of the same kind with a copy of the record.
    std::unique_ptr<AccessControlWrapper> copy() const;

    unsigned accessControlKind() const { return m_kind; }
    // The settings keys whose enforced value locks the type in the preferences.
    QStringList keysAffectingEnforced() const;
    bool isServer() const { return m_kind == Incoming; }
    bool isCustom() const { return accessControlType() == rdclientbase::RCAccessControl::Custom; }

    // The wrapped record, always there; replacing it leaves pointers taken before on the old one.
    std::shared_ptr<rdclientbase::RCAccessControl> wrappedAccessControl() const { return m_record; }
    rdclientbase::RCAccessControl* accessControl() const { return m_record.get(); }
    void setAccessControl(const rdclientbase::RCAccessControl& record);

    unsigned accessControlType() const { return static_cast<unsigned>(m_record->getType()); }
    // 0-10 but 3: that type's preset; 3: the custom record stored for the kind; others ignored.
    void setAccessControlType(unsigned type);

    // Subject setters change a Custom record only.
    unsigned fileTransferAccess() const { return Access(Subject::FileTransfer); }
    void setFileTransferAccess(unsigned value) { SetAccess(Subject::FileTransfer, value); }
    unsigned remoteControlAccess() const { return Access(Subject::RemoteControl); }
    void setRemoteControlAccess(unsigned value) { SetAccess(Subject::RemoteControl, value); }
    unsigned disableRemoteInputAccess() const { return Access(Subject::DisableRemoteInput); }
    void setDisableRemoteInputAccess(unsigned value) { SetAccess(Subject::DisableRemoteInput, value); }
    unsigned changeDirectionAccess() const { return Access(Subject::ChangeSides); }
    void setChangeDirectionAccess(unsigned value) { SetAccess(Subject::ChangeSides, value); }
    unsigned controlRemoteRDAccess() const { return Access(Subject::ControlRemoteRD); }
    void setControlRemoteRDAccess(unsigned value) { SetAccess(Subject::ControlRemoteRD, value); }
    unsigned allowVPNAccess() const { return Access(Subject::AllowVPN); }
    void setAllowVPNAccess(unsigned value) { SetAccess(Subject::AllowVPN, value); }
    unsigned allowPartnerViewDesktopAccess() const { return Access(Subject::AllowPartnerViewDesktop); }
    void setAllowPartnerViewDesktopAccess(unsigned value) { SetAccess(Subject::AllowPartnerViewDesktop, value); }
    unsigned shareMyFilesAccess() const { return Access(Subject::ShareMyFiles); }
    void setShareMyFilesAccess(unsigned value) { SetAccess(Subject::ShareMyFiles, value); }
    unsigned shareFilesWithMeAccess() const { return Access(Subject::ShareFilesWithMe); }
    void setShareFilesWithMeAccess(unsigned value) { SetAccess(Subject::ShareFilesWithMe, value); }

    QString fileTransferString() const { return AccessValueText(fileTransferAccess()); }
    QString remoteControlString() const { return AccessValueText(remoteControlAccess()); }
    QString disableRemoteInputString() const { return AccessValueText(disableRemoteInputAccess()); }
    QString changeDirectionString() const { return AccessValueText(changeDirectionAccess()); }
    QString controlRemoteRDString() const { return AccessValueText(controlRemoteRDAccess()); }
    QString allowVPNString() const { return AccessValueText(allowVPNAccess()); }
    QString allowPartnerViewDesktopString() const { return AccessValueText(allowPartnerViewDesktopAccess()); }
    QString shareMyFilesString() const { return AccessValueText(shareMyFilesAccess()); }
    QString shareFilesWithMeString() const { return AccessValueText(shareFilesWithMeAccess()); }

    bool isDisableRemoteInputAtStart() const { return m_record->getDisableRemoteInputAtStart(); }
    // Whatever the type.
    void setDisableRemoteInputAtStart(bool atStart);

    // Loads the record of the kind from the settings (type 10 for a kind without side).
    void pullAccessControls();
    // Stores the record of the kind, and whether it allows connections at all in the user
    // default of the side.
    void pushAccessControls();

    // The subjects and the start flag; the type is not compared. False for anything but a wrapper.
    bool isEqualToAccessControl(const QObject* other) const;
    // The type and the nine texts, a line each.
    QString description() const;

    // The display text of an access value, the same as the details dialog's choices.
    static QString AccessValueText(unsigned value);

    // Whether the settings allow outgoing connections of mode 1, 5 and 9.
    static bool isRemoteControlConnectionModeAllowed();
    static bool isFileTransferConnectionModeAllowed();
    static bool isMeetingConnectionModeAllowed();

signals:
    // Every replacement of the record, and every push.
    void accessControlChanged();
    void accessControlTypeChanged();
    void customChanged();
    void fileTransferAccessChanged();
    void remoteControlAccessChanged();
    void disableRemoteInputAccessChanged();
    void changeDirectionAccessChanged();
    void controlRemoteRDAccessChanged();
    void allowVPNAccessChanged();
    void allowPartnerViewDesktopAccessChanged();
    void shareMyFilesAccessChanged();
    void shareFilesWithMeAccessChanged();
    void disableRemoteInputAtStartChanged();

private:
    using Subject = rdclientbase::RCAccessControl::WhatAccess;

    unsigned Access(Subject subject) const { return static_cast<unsigned>(m_record->getAccess(subject)); }
    void SetAccess(Subject subject, unsigned value);
    // Puts the record in place and signals what differs from the one before.
    void Replace(std::shared_ptr<rdclientbase::RCAccessControl> record);
    void EmitDifferences(const rdclientbase::RCAccessControl& before, const rdclientbase::RCAccessControl& after);

    const unsigned m_kind;
    std::shared_ptr<rdclientbase::RCAccessControl> m_record;
};

} // namespace rdgui
