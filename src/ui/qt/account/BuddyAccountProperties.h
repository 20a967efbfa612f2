// The signed-in account's settings page as bindable values: names, picture, password, black list
// and option switches. The application delegate keeps one instance (read by the remote-control
// toolbar for logSessionToConsole); an editor works on a copy and hands it back through the
// delegate. reloadProperties fills the values from the contacts list's account record;
// pushProperties would send the edited ones back, but this edition's main window hands out no
// target for that, so it sends nothing. Main thread only.
#pragma once

#include "ui/preferences/PasswordObfuscator.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace rdbuddytypes {
class AccountOptions;
struct tAccountProperties;
}

namespace rdgui {

class CBListRoot;

class BuddyAccountProperties : public QObject {
    Q_OBJECT
    Q_PROPERTY(rdgui::PasswordObfuscator password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(uint accountId READ accountId WRITE setAccountId NOTIFY accountIdChanged)
    Q_PROPERTY(uint companyId READ companyId WRITE setCompanyId NOTIFY companyIdChanged)
    Q_PROPERTY(QString companyName READ companyName WRITE setCompanyName NOTIFY companyNameChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString oldPassword READ oldPassword WRITE setOldPassword NOTIFY oldPasswordChanged)
    Q_PROPERTY(QString eMailAccount READ eMailAccount WRITE setEMailAccount NOTIFY eMailAccountChanged)
    Q_PROPERTY(QString sectionHeader READ sectionHeader WRITE setSectionHeader NOTIFY sectionHeaderChanged)
    Q_PROPERTY(QString accountPictureUrl READ accountPictureUrl WRITE setAccountPictureUrl
                   NOTIFY accountPictureUrlChanged)
    Q_PROPERTY(QStringList blackList READ blackList WRITE setBlackList NOTIFY blackListChanged)
    Q_PROPERTY(bool onlyPartnersCanSeeMe READ onlyPartnersCanSeeMe WRITE setOnlyPartnersCanSeeMe
                   NOTIFY onlyPartnersCanSeeMeChanged)
    Q_PROPERTY(bool offlinePartnersInOwnGroup READ offlinePartnersInOwnGroup WRITE setOfflinePartnersInOwnGroup
                   NOTIFY offlinePartnersInOwnGroupChanged)
    Q_PROPERTY(bool notifyOnPartnerSignIn READ notifyOnPartnerSignIn WRITE setNotifyOnPartnerSignIn
                   NOTIFY notifyOnPartnerSignInChanged)
    Q_PROPERTY(bool notifyOnMessage READ notifyOnMessage WRITE setNotifyOnMessage NOTIFY notifyOnMessageChanged)
    Q_PROPERTY(bool logSessionToConsole READ logSessionToConsole WRITE setLogSessionToConsole
                   NOTIFY logSessionToConsoleChanged)
    Q_PROPERTY(bool commentAfterSession READ commentAfterSession WRITE setCommentAfterSession
                   NOTIFY commentAfterSessionChanged)
    Q_PROPERTY(bool loggedIn READ isLoggedIn WRITE setLoggedIn NOTIFY loggedInChanged)
    Q_PROPERTY(bool inCompany READ isInCompany WRITE setInCompany NOTIFY inCompanyChanged)
    Q_PROPERTY(bool canModify READ canModify WRITE setCanModify NOTIFY canModifyChanged)
    Q_PROPERTY(bool infoViewHideAlertSection READ infoViewHideAlertSection WRITE setInfoViewHideAlertSection
                   NOTIFY infoViewHideAlertSectionChanged)

public:
    static constexpr const wchar_t* kSectionTitleKey = L"IDS_OPTIONS_TAB_PARTNERLIST_ACCOUNT_SETTINGS";
    static constexpr const wchar_t* kCompanyHeaderKey = L"IDS_SETTING_FOR_COMPANYACCOUNT";
    static constexpr const wchar_t* kAccountHeaderKey = L"IDS_SETTING_FOR_ACCOUNT";
    // The company right that lets the account change its settings.
    static constexpr uint32_t kModifyPermission = 256;

    explicit BuddyAccountProperties(QObject* parent = nullptr);
    ~BuddyAccountProperties() override;

    // The names of the values that equality compares (accountId, companyName and oldPassword
    // take no part).
    static const QStringList& EqualityKeys();

    // From the list root's account record; nothing without a list root. Signed out, only
    // loggedIn, inCompany and canModify change.
    void reloadProperties();
    // Sends nothing in this edition (see above).
    void pushProperties();
    // Copies every value of the other through the setters, the password first.
    void applyValuesFromBuddyAccountProperties(const BuddyAccountProperties& other);
    std::unique_ptr<BuddyAccountProperties> copy() const;
    bool isEqualToBuddyAccountProperties(const BuddyAccountProperties& other) const;
    // The edited names, picture, switches and black list into a copy of the account record. The
    // alert-section bit is written as it is read (set: hidden is off), so that a reload followed
    // by an unchanged push keeps the mask.
    void writeToAccountRecord(rdbuddytypes::tAccountProperties& record) const;
    static void setOption(uint32_t bit, rdbuddytypes::AccountOptions& options, bool value);
    // Neither installs anything in this edition.
    void registerObservers() {}
    void removeObservers() {}

    PasswordObfuscator password() const { return m_password; }
    uint accountId() const { return m_accountId; }
    uint companyId() const { return m_companyId; }
    QString companyName() const { return m_companyName; }
    QString displayName() const { return m_displayName; }
    QString oldPassword() const { return m_oldPassword; }
    QString eMailAccount() const { return m_eMailAccount; }
    QString sectionHeader() const { return m_sectionHeader; }
    QString accountPictureUrl() const { return m_accountPictureUrl; }
    QStringList blackList() const { return m_blackList; }
    bool onlyPartnersCanSeeMe() const { return m_onlyPartnersCanSeeMe; }
    bool offlinePartnersInOwnGroup() const { return m_offlinePartnersInOwnGroup; }
    bool notifyOnPartnerSignIn() const { return m_notifyOnPartnerSignIn; }
    bool notifyOnMessage() const { return m_notifyOnMessage; }
    bool logSessionToConsole() const { return m_logSessionToConsole; }
    bool commentAfterSession() const { return m_commentAfterSession; }
    bool isLoggedIn() const { return m_loggedIn; }
    bool isInCompany() const { return m_inCompany; }
    bool canModify() const { return m_canModify; }
    bool infoViewHideAlertSection() const { return m_infoViewHideAlertSection; }

    void setPassword(const PasswordObfuscator& value);
    void setAccountId(uint value);
    void setCompanyId(uint value);
    void setCompanyName(const QString& value);
    void setDisplayName(const QString& value);
    void setOldPassword(const QString& value);
    void setEMailAccount(const QString& value);
    void setSectionHeader(const QString& value);
    void setAccountPictureUrl(const QString& value);
    void setBlackList(const QStringList& value);
    void setOnlyPartnersCanSeeMe(bool value);
    void setOfflinePartnersInOwnGroup(bool value);
    void setNotifyOnPartnerSignIn(bool value);
    void setNotifyOnMessage(bool value);
    void setLogSessionToConsole(bool value);
    void setCommentAfterSession(bool value);
    void setLoggedIn(bool value);
    void setInCompany(bool value);
    void setCanModify(bool value);
    void setInfoViewHideAlertSection(bool value);

signals:
    void passwordChanged();
    void accountIdChanged();
    void companyIdChanged();
    void companyNameChanged();
    void displayNameChanged();
    void oldPasswordChanged();
    void eMailAccountChanged();
    void sectionHeaderChanged();
    void accountPictureUrlChanged();
    void blackListChanged();
    void onlyPartnersCanSeeMeChanged();
    void offlinePartnersInOwnGroupChanged();
    void notifyOnPartnerSignInChanged();
    void notifyOnMessageChanged();
    void logSessionToConsoleChanged();
    void commentAfterSessionChanged();
    void loggedInChanged();
    void inCompanyChanged();
    void canModifyChanged();
    void infoViewHideAlertSectionChanged();

private:
    template <class T>
    void Store(T& member, const T& value, void (BuddyAccountProperties::*changed)());
    void ReloadSignedIn(const CBListRoot& root);

    PasswordObfuscator m_password;
    uint m_accountId = 0;
    uint m_companyId = 0;
    QString m_companyName;
    QString m_displayName;
    QString m_oldPassword;
    QString m_eMailAccount;
    QString m_sectionHeader;
    QString m_accountPictureUrl;
    QStringList m_blackList;
    bool m_onlyPartnersCanSeeMe = false;
    bool m_offlinePartnersInOwnGroup = false;
    bool m_notifyOnPartnerSignIn = false;
    bool m_notifyOnMessage = false;
    bool m_logSessionToConsole = false;
    bool m_commentAfterSession = false;
    bool m_loggedIn = false;
    bool m_inCompany = false;
    bool m_canModify = false;
    bool m_infoViewHideAlertSection = false;
};

// The delegate's side of the settings page: its one instance, handed out read-only to observers,
// and the editor's way back.
class AccountPropertiesAppDelegate {
public:
    BuddyAccountProperties& buddyAccountProperties();
    const BuddyAccountProperties& buddyAccountReadOnlyProperties() { return buddyAccountProperties(); }
    // Applies the edited copy to the instance, then pushes it.
    void pushBuddyAccountProperties(const BuddyAccountProperties& edited);

private:
    BuddyAccountProperties* m_properties = nullptr;
};

AccountPropertiesAppDelegate& accountPropertiesAppDelegate();

} // namespace rdgui

Q_DECLARE_METATYPE(rdgui::PasswordObfuscator)
