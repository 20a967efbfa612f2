#include "ui/qt/account/BuddyAccountProperties.h"

#include "gui/account/IAccount.h"
#include "gui/buddy/AccountOptions.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/kit/RDFoundation.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountWrapper.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QVariant>

namespace rdgui {

namespace {

using Options = rdbuddytypes::AccountOptions;

QString Localised(const wchar_t* key) { return stringWithWString(TLC(key)); }

// The text of a key whose %1%, %2%, ... stand for the arguments. One pass over the key's text:
// an argument (a name the server gave) is put in as it is, never searched for places.
QString FormattedText(const wchar_t* key, const QStringList& arguments)
{
    const QString format = Localised(key);
    QString text;
    for (qsizetype at = 0; at < format.size();) {
        if (format[at] == QLatin1Char('%')) {
            const qsizetype end = format.indexOf(QLatin1Char('%'), at + 1);
            bool number = false;
            const int place = end > at + 1 ? format.mid(at + 1, end - at - 1).toInt(&number) : 0;
            if (number && place >= 1 && place <= arguments.size()) {
                text += arguments[place - 1];
                at = end + 1;
                continue;
            }
        }
        text += format[at++];
    }
    return text;
}

QStringList StringList(const std::vector<std::wstring>& texts)
{
    QStringList list;
    for (const std::wstring& text : texts)
        list.push_back(stringWithWString(text));
    return list;
}

// This edition's main window hands out nothing that the page's changes could be pushed through.
bool MainWindowHasPushTarget() { return false; }

} // namespace

BuddyAccountProperties::BuddyAccountProperties(QObject* parent)
    : QObject(parent), m_sectionHeader(Localised(kSectionTitleKey))
{
}

BuddyAccountProperties::~BuddyAccountProperties() = default;

const QStringList& BuddyAccountProperties::EqualityKeys()
{
    static const QStringList keys = {
        QStringLiteral("displayName"),         QStringLiteral("password"),
        QStringLiteral("eMailAccount"),        QStringLiteral("sectionHeader"),
        QStringLiteral("accountPictureUrl"),   QStringLiteral("blackList"),
        QStringLiteral("notifyOnMessage"),     QStringLiteral("notifyOnPartnerSignIn"),
        QStringLiteral("offlinePartnersInOwnGroup"), QStringLiteral("onlyPartnersCanSeeMe"),
        QStringLiteral("loggedIn"),            QStringLiteral("logSessionToConsole"),
        QStringLiteral("commentAfterSession"), QStringLiteral("inCompany"),
        QStringLiteral("companyId"),           QStringLiteral("canModify"),
        QStringLiteral("infoViewHideAlertSection"),
    };
    return keys;
}

template <class T>
void BuddyAccountProperties::Store(T& member, const T& value, void (BuddyAccountProperties::*changed)())
{
    if (member == value)
        return;
    member = value;
    emit(this->*changed)();
}

void BuddyAccountProperties::reloadProperties()
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    setLoggedIn(IsAccountLoggedIn());
    const rdbuddytypes::tAccountProperties record = root->GetAccountData();
    setInCompany(record.companyId != 0);
    setCanModify(root->HasCompanyPermission(kModifyPermission));
    if (IsAccountLoggedIn())
        ReloadSignedIn(*root);
}

void BuddyAccountProperties::ReloadSignedIn(const CBListRoot& root)
{
    const rdbuddytypes::tAccountProperties record = root.GetAccountData();
    setAccountId(record.accountId);
    setCompanyId(record.companyId);
    setCompanyName(stringWithWString(record.companyName));
    setDisplayName(stringWithWString(record.displayName));
    setEMailAccount(stringWithWString(record.eMailAccount));
    const std::wstring accountPassword = root.GetAccountPassword();
    setOldPassword(stringWithWString(accountPassword));
    setSectionHeader(Localised(kSectionTitleKey));
    setAccountPictureUrl(QString::fromStdString(record.accountPictureUrl));
    setPassword(PasswordObfuscator::passwordObfuscatorWithPrivatePassword(accountPassword));
    const uint32_t mask = record.accountOptions ? record.accountOptions->GetFlags(false) : 0;
    setOnlyPartnersCanSeeMe((mask & Options::kOnlyPartnersCanSeeMe) != 0);
    setOfflinePartnersInOwnGroup((mask & Options::kHideOfflinePartnersInOwnGroup) == 0);
    setNotifyOnPartnerSignIn((mask & Options::kNoNotifyOnPartnerSignIn) == 0);
    setNotifyOnMessage((mask & Options::kNoNotifyOnMessage) == 0);
    setLogSessionToConsole((mask & Options::kLogSessionToConsole) != 0);
    setCommentAfterSession((mask & Options::kNoCommentAfterSession) == 0);
    setInfoViewHideAlertSection((mask & Options::kHideInfoViewAlertSection) == 0);
    setBlackList(StringList(record.blackList));

    const QString text = stringWithWString(root.GetAccountDisplayText());
    if (text.isEmpty())
        return;
    setSectionHeader(m_companyName.isEmpty() ? FormattedText(kAccountHeaderKey, {text})
                                             : FormattedText(kCompanyHeaderKey, {text, m_companyName}));
}

void BuddyAccountProperties::setOption(uint32_t bit, Options& options, bool value)
{
    if (value)
        options.SetBits(bit);
    else
        options.ClearBits(bit);
}

void BuddyAccountProperties::writeToAccountRecord(rdbuddytypes::tAccountProperties& record) const
{
    record.displayName = wstringFrom(m_displayName);
    record.eMailAccount = wstringFrom(m_eMailAccount);
    record.accountPictureUrl = m_accountPictureUrl.toStdString();
    if (!record.accountOptions)
        record.accountOptions = std::make_shared<Options>();
    Options& options = *record.accountOptions;
    setOption(Options::kOnlyPartnersCanSeeMe, options, m_onlyPartnersCanSeeMe);
    setOption(Options::kHideInfoViewAlertSection, options, !m_infoViewHideAlertSection);
    setOption(Options::kHideOfflinePartnersInOwnGroup, options, !m_offlinePartnersInOwnGroup);
    setOption(Options::kNoNotifyOnMessage, options, !m_notifyOnMessage);
    setOption(Options::kNoNotifyOnPartnerSignIn, options, !m_notifyOnPartnerSignIn);
    setOption(Options::kLogSessionToConsole, options, m_logSessionToConsole);
    setOption(Options::kNoCommentAfterSession, options, !m_commentAfterSession);
    record.blackList.clear();
    for (const QString& entry : m_blackList)
        record.blackList.push_back(wstringFrom(entry));
}

void BuddyAccountProperties::pushProperties()
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root || !MainWindowInstance.Get() || !IsAccountLoggedIn() || !MainWindowHasPushTarget())
        return;
    rdbuddytypes::tAccountProperties record = root->GetAccountData();
    writeToAccountRecord(record);
    root->SetAccountData(record, true);
    const std::wstring password = m_password.privatePassword();
    if (password.empty() || password == wstringFrom(m_oldPassword))
        return;
    const auto wrapper = accountAppDelegate().account();
    if (wrapper && wrapper->GetAccount())
        wrapper->GetAccount()->ChangePassword(password, wstringFrom(m_oldPassword), nullptr);
}

void BuddyAccountProperties::applyValuesFromBuddyAccountProperties(const BuddyAccountProperties& other)
{
    setPassword(other.m_password);
    setAccountId(other.m_accountId);
    setCompanyId(other.m_companyId);
    setCompanyName(other.m_companyName);
    setDisplayName(other.m_displayName);
    setOldPassword(other.m_oldPassword);
    setEMailAccount(other.m_eMailAccount);
    setSectionHeader(other.m_sectionHeader);
    setAccountPictureUrl(other.m_accountPictureUrl);
    setBlackList(other.m_blackList);
    setOnlyPartnersCanSeeMe(other.m_onlyPartnersCanSeeMe);
    setOfflinePartnersInOwnGroup(other.m_offlinePartnersInOwnGroup);
    setNotifyOnPartnerSignIn(other.m_notifyOnPartnerSignIn);
    setNotifyOnMessage(other.m_notifyOnMessage);
    setLogSessionToConsole(other.m_logSessionToConsole);
    setCommentAfterSession(other.m_commentAfterSession);
    setLoggedIn(other.m_loggedIn);
    setInCompany(other.m_inCompany);
    setCanModify(other.m_canModify);
    setInfoViewHideAlertSection(other.m_infoViewHideAlertSection);
}

std::unique_ptr<BuddyAccountProperties> BuddyAccountProperties::copy() const
{
    auto copied = std::make_unique<BuddyAccountProperties>();
    copied->applyValuesFromBuddyAccountProperties(*this);
    return copied;
}

bool BuddyAccountProperties::isEqualToBuddyAccountProperties(const BuddyAccountProperties& other) const
{
    for (const QString& key : EqualityKeys()) {
        const QByteArray name = key.toLatin1();
        if (property(name.constData()) != other.property(name.constData()))
            return false;
    }
    return true;
}

void BuddyAccountProperties::setPassword(const PasswordObfuscator& value)
{
    Store(m_password, value, &BuddyAccountProperties::passwordChanged);
}
void BuddyAccountProperties::setAccountId(uint value) { Store(m_accountId, value, &BuddyAccountProperties::accountIdChanged); }
void BuddyAccountProperties::setCompanyId(uint value) { Store(m_companyId, value, &BuddyAccountProperties::companyIdChanged); }
void BuddyAccountProperties::setCompanyName(const QString& value)
{
    Store(m_companyName, value, &BuddyAccountProperties::companyNameChanged);
}
void BuddyAccountProperties::setDisplayName(const QString& value)
{
    Store(m_displayName, value, &BuddyAccountProperties::displayNameChanged);
}
void BuddyAccountProperties::setOldPassword(const QString& value)
{
    Store(m_oldPassword, value, &BuddyAccountProperties::oldPasswordChanged);
}
void BuddyAccountProperties::setEMailAccount(const QString& value)
{
    Store(m_eMailAccount, value, &BuddyAccountProperties::eMailAccountChanged);
}
void BuddyAccountProperties::setSectionHeader(const QString& value)
{
    Store(m_sectionHeader, value, &BuddyAccountProperties::sectionHeaderChanged);
}
void BuddyAccountProperties::setAccountPictureUrl(const QString& value)
{
    Store(m_accountPictureUrl, value, &BuddyAccountProperties::accountPictureUrlChanged);
}
void BuddyAccountProperties::setBlackList(const QStringList& value)
{
    Store(m_blackList, value, &BuddyAccountProperties::blackListChanged);
}
void BuddyAccountProperties::setOnlyPartnersCanSeeMe(bool value)
{
    Store(m_onlyPartnersCanSeeMe, value, &BuddyAccountProperties::onlyPartnersCanSeeMeChanged);
}
void BuddyAccountProperties::setOfflinePartnersInOwnGroup(bool value)
{
    Store(m_offlinePartnersInOwnGroup, value, &BuddyAccountProperties::offlinePartnersInOwnGroupChanged);
}
void BuddyAccountProperties::setNotifyOnPartnerSignIn(bool value)
{
    Store(m_notifyOnPartnerSignIn, value, &BuddyAccountProperties::notifyOnPartnerSignInChanged);
}
void BuddyAccountProperties::setNotifyOnMessage(bool value)
{
    Store(m_notifyOnMessage, value, &BuddyAccountProperties::notifyOnMessageChanged);
}
void BuddyAccountProperties::setLogSessionToConsole(bool value)
{
    Store(m_logSessionToConsole, value, &BuddyAccountProperties::logSessionToConsoleChanged);
}
void BuddyAccountProperties::setCommentAfterSession(bool value)
{
    Store(m_commentAfterSession, value, &BuddyAccountProperties::commentAfterSessionChanged);
}
void BuddyAccountProperties::setLoggedIn(bool value) { Store(m_loggedIn, value, &BuddyAccountProperties::loggedInChanged); }
void BuddyAccountProperties::setInCompany(bool value) { Store(m_inCompany, value, &BuddyAccountProperties::inCompanyChanged); }
void BuddyAccountProperties::setCanModify(bool value) { Store(m_canModify, value, &BuddyAccountProperties::canModifyChanged); }
void BuddyAccountProperties::setInfoViewHideAlertSection(bool value)
{
    Store(m_infoViewHideAlertSection, value, &BuddyAccountProperties::infoViewHideAlertSectionChanged);
}

BuddyAccountProperties& AccountPropertiesAppDelegate::buddyAccountProperties()
{
    // Lives as long as the process, like the delegate that hands it out.
    if (!m_properties)
        m_properties = new BuddyAccountProperties();
    return *m_properties;
}

void AccountPropertiesAppDelegate::pushBuddyAccountProperties(const BuddyAccountProperties& edited)
{
    BuddyAccountProperties& properties = buddyAccountProperties();
    properties.applyValuesFromBuddyAccountProperties(edited);
    properties.pushProperties();
}

AccountPropertiesAppDelegate& accountPropertiesAppDelegate()
{
    static AccountPropertiesAppDelegate* const instance = new AccountPropertiesAppDelegate();
    return *instance;
}

} // namespace rdgui
