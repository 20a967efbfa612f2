// The rows of the access-control details dialog: a subject's title, its shown value and the
// values it may take. A row of a custom record writes the user's choice back into the wrapper
// that the dialog edits; the title names the subject from the wrapper's side (server or client).
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace rdgui {

class AccessControlWrapper;

class AccessControlDetailsEntry {
public:
    // The title is a string-table key, localised here.
    AccessControlDetailsEntry(const std::wstring& titleKey, const QString& valueString,
                              const QStringList& possibleValues);
    virtual ~AccessControlDetailsEntry() = default;
    AccessControlDetailsEntry(const AccessControlDetailsEntry&) = delete;
    AccessControlDetailsEntry& operator=(const AccessControlDetailsEntry&) = delete;

    const QString& title() const { return m_title; }
    const QString& valueString() const { return m_valueString; }
    void setValueString(const QString& value) { m_valueString = value; }
    const QStringList& possibleValues() const { return m_possibleValues; }
    // The position of the shown value among the choices; -1 when it is none of them.
    int selectedIndex() const { return static_cast<int>(m_possibleValues.indexOf(m_valueString)); }

    virtual void writeToAccessControl() = 0;

    // The localised choice texts.
    static QString FullText();
    static QString ConfirmText();
    static QString DenyText();
    static QString AtStartText();

private:
    QString m_title;
    QString m_valueString;
    QStringList m_possibleValues;
};

class CommonAccessControlEntry : public AccessControlDetailsEntry {
public:
    // The wrapper outlives the row (the dialog's controller owns both).
    CommonAccessControlEntry(const std::wstring& titleKey, const QString& valueString,
                             const QStringList& possibleValues, AccessControlWrapper* accessControl);

    AccessControlWrapper* accessControl() const { return m_accessControl; }

protected:
    // The server title for an incoming record, else the client title.
    static std::wstring TitleKey(const AccessControlWrapper& accessControl, const wchar_t* server,
                                 const wchar_t* client);
    static QStringList FullConfirmDeny();
    static QStringList FullDeny();

private:
    AccessControlWrapper* const m_accessControl;
};

// Each row class: entryWithAccessControl makes the row of the wrapper's current value.
class AllowPartnerViewDesktopEntry : public CommonAccessControlEntry {
public:
    static std::unique_ptr<AccessControlDetailsEntry> entryWithAccessControl(AccessControlWrapper* accessControl);
    using CommonAccessControlEntry::CommonAccessControlEntry;
    void writeToAccessControl() override;
};

class AllowRemoteControlEntry : public CommonAccessControlEntry {
public:
    static std::unique_ptr<AccessControlDetailsEntry> entryWithAccessControl(AccessControlWrapper* accessControl);
    using CommonAccessControlEntry::CommonAccessControlEntry;
    void writeToAccessControl() override;
};

class AllowFileTransferEntry : public CommonAccessControlEntry {
public:
    static std::unique_ptr<AccessControlDetailsEntry> entryWithAccessControl(AccessControlWrapper* accessControl);
    using CommonAccessControlEntry::CommonAccessControlEntry;
    void writeToAccessControl() override;
};

// The client side can also disable the partner's input from the start of a session.
class DisableRemoteInputEntry : public CommonAccessControlEntry {
public:
    static std::unique_ptr<AccessControlDetailsEntry> entryWithAccessControl(AccessControlWrapper* accessControl);
    using CommonAccessControlEntry::CommonAccessControlEntry;
    void writeToAccessControl() override;
};

class ControlRemoteRondelmarkEntry : public CommonAccessControlEntry {
public:
    static std::unique_ptr<AccessControlDetailsEntry> entryWithAccessControl(AccessControlWrapper* accessControl);
    using CommonAccessControlEntry::CommonAccessControlEntry;
    void writeToAccessControl() override;
};

// Both directions of the file box at once: allowed or denied.
class AllowFileTransferWidgetEntry : public CommonAccessControlEntry {
public:
    static std::unique_ptr<AccessControlDetailsEntry> entryWithAccessControl(AccessControlWrapper* accessControl);
    using CommonAccessControlEntry::CommonAccessControlEntry;
    void writeToAccessControl() override;
};

// Incoming records only.
class ChangeDirectionAllowedEntry : public CommonAccessControlEntry {
public:
    static std::unique_ptr<AccessControlDetailsEntry> entryWithAccessControl(AccessControlWrapper* accessControl);
    using CommonAccessControlEntry::CommonAccessControlEntry;
    void writeToAccessControl() override;
};

} // namespace rdgui
