#include "ui/qt/account/BuddyClientReceiveListener.h"

#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "ui/qt/account/AccountError.h"
#include "ui/qt/account/BuddyClientNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/RDLogging.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <boost/signals2/connection.hpp>

#include <cstring>
#include <exception>
#include <variant>

namespace rdgui {

namespace buddyclientreceivelistener {
namespace {

namespace names = buddynotifications;
using Receive = CBuddyClientReceive;

// A name or key as a Qt text, made once: every push of the list posts a few of them.
template <const char* const& text>
const QString& Text()
{
    static const QString made = QString::fromLatin1(text);
    return made;
}
using TextOf = const QString& (*)();

QVariant U32(uint32_t value) { return QVariant(uint(value)); }

void Post(const QString& name, const QVariantMap& userInfo = {})
{
    NamedNotificationCenter::defaultCenter().postNotification(name, userInfo);
}

template <class T>
const T& As(const void* payload)
{
    return *static_cast<const T*>(payload);
}

// The group events carry a record that begins with the group's ID, or the bare ID.
uint32_t LeadingU32(const void* payload)
{
    uint32_t value = 0;
    std::memcpy(&value, payload, sizeof value);
    return value;
}

void PostInsertBuddy(const tBuddyRecord& buddy)
{
    Post(Text<names::kInsertBuddy>(), {{Text<names::kBuddyIdKey>(), U32(buddy.BuddyId)},
                               {Text<names::kGroupIdKey>(), U32(buddy.GroupId)},
                               {Text<names::kHalvornIdKey>(), U32(buddy.HalvornId)},
                               {Text<names::kAccountIdKey>(), U32(buddy.AccountId)},
                               {Text<names::kBuddyAliasKey>(), stringWithWString(buddy.BuddyAlias)},
                               {Text<names::kSupportedFeaturesKey>(), U32(buddy.SupportedFeatures.value_or(0))},
                               {Text<names::kSupportedFeatures2Key>(), U32(buddy.SupportedFeatures2.value_or(0))},
                               {Text<names::kHadConnectionKey>(), buddy.HadConnection},
                               {Text<names::kClientTypeKey>(), U32(buddy.ClientType)},
                               {Text<names::kAccountTypeKey>(), U32(buddy.AccountType)},
                               {Text<names::kAccountFeaturesKey>(), U32(buddy.AccountFeatures)}});
}

void PostAddMachine(const tMachineRecord& machine)
{
    Post(Text<names::kAddMachine>(), {{Text<names::kBuddyIdKey>(), U32(machine.BuddyId)},
                              {Text<names::kBuddySessionIdKey>(), U32(machine.BuddySessionId)},
                              {Text<names::kClientTypeKey>(), U32(machine.ClientType)},
                              {Text<names::kHalvornIdKey>(), U32(machine.HalvornId)},
                              {Text<names::kSupportedFeaturesKey>(), U32(machine.SupportedFeatures.value_or(0))},
                              {Text<names::kSupportedFeatures2Key>(), U32(machine.SupportedFeatures2.value_or(0))},
                              {Text<names::kIsCompleteListKey>(), machine.IsCompleteList}});
}

void PostState(const CBListRoot::ComputerState& state)
{
    QVariantMap userInfo{{Text<names::kBuddyIdKey>(), U32(state.buddyId)},
                         {Text<names::kBuddyStateKey>(), U32(uint32_t(state.state))}};
    if (state.supportedFeatures)
        userInfo.insert(Text<names::kSupportedFeaturesKey>(), U32(*state.supportedFeatures));
    if (state.supportedFeatures2)
        userInfo.insert(Text<names::kSupportedFeatures2Key>(), U32(*state.supportedFeatures2));
    Post(Text<names::kState>(), userInfo);
}

TextOf AccountResponseName(uint8_t commandType)
{
    switch (commandType) {
    case 4: return &Text<names::kAccountLogin>;
    case 5: return &Text<names::kAccountLogout>;
    case 6: return &Text<names::kAccountAddBuddy>;
    case 7: return &Text<names::kAccountDeleteBuddy>;
    case 8: return &Text<names::kAccountListBuddies>;
    case 13: return &Text<names::kAccountRenameBuddy>;
    case 16: return &Text<names::kAccountChange>;
    case 25: return &Text<names::kAccountChangeBuddyProperties>;
    case 33: return &Text<names::kAccountChangeOnlineState>;
    default: return nullptr;
    }
}

void PostAccountResponse(const rdbuddytypes::BuddyResponse& response)
{
    const TextOf name = AccountResponseName(response.commandType);
    if (!name)
        return;
    QVariantMap userInfo{{Text<names::kRequestIdKey>(), int(response.requestId)},
                         {Text<names::kCommandTypeKey>(), QVariant::fromValue(uchar(response.commandType))}};
    if (response.errorId != 0) {
        const QString text = stringWithWString(response.errorText);
        userInfo.insert(Text<names::kErrorIdKey>(), int(response.errorId));
        userInfo.insert(Text<names::kErrorTextKey>(), text);
        userInfo.insert(Text<names::kMessageNoKey>(), int(response.messageNumber));
        const AccountError error{QString::fromLatin1(AccountError::kDomain), int(response.errorId), text};
        userInfo.insert(Text<names::kErrorKey>(), QVariant::fromValue(error));
    }
    Post(name(), userInfo);
}

// The value alternative each named property comes in.
enum class Alternative { WideText, Unsigned, Flag };

struct PropertyRow {
    uint8_t property;
    TextOf name;
    Alternative alternative;
};

constexpr PropertyRow kProperties[] = {
    {CBListRoot::kPropertyLogin, &Text<names::kPropertyBuddyLogin>, Alternative::WideText},
    {CBListRoot::kPropertyRightsOutgoing, &Text<names::kPropertySmartAccessRightsOutgoing>, Alternative::Unsigned},
    {CBListRoot::kPropertyRightsIncoming, &Text<names::kPropertySmartAccessRightsIncoming>, Alternative::Unsigned},
    {CBListRoot::kPropertyDisplayName, &Text<names::kPropertyDisplayName>, Alternative::WideText},
    {CBListRoot::kPropertyPassword, &Text<names::kPropertyBuddyPassword>, Alternative::WideText},
    {CBListRoot::kPropertyNote, &Text<names::kPropertyNote>, Alternative::WideText},
    {CBListRoot::kPropertyHadConnection, &Text<names::kPropertyHadConnection>, Alternative::Flag},
};

QVariant PropertyValue(const CBListRoot::PropertyValue& value, Alternative alternative)
{
    // std::get throws for another alternative than the property's.
    switch (alternative) {
    case Alternative::WideText: return stringWithWString(std::get<std::wstring>(value));
    case Alternative::Unsigned: return U32(std::get<uint32_t>(value));
    case Alternative::Flag: return std::get<bool>(value);
    }
    return {};
}

void PostChangedProperty(const CBListRoot::ItemProperty& property)
{
    const RDLogging& log = RDLogging::sharedInstance();
    for (const PropertyRow& row : kProperties) {
        if (row.property != property.propertyId)
            continue;
        QVariantMap userInfo{{Text<names::kBuddyIdKey>(), U32(property.buddyId)}};
        try {
            userInfo.insert(Text<names::kChangedPropertyValueKey>(), PropertyValue(property.value, row.alternative));
        } catch (const std::bad_variant_access& e) {
            log.logErrorWithFormat("ChangeBuddyProperties: %s", e.what());
            return;
        }
        Post(row.name(), userInfo);
        return;
    }
    log.logErrorWithFormat("ChangeBuddyProperties: invalid parameter %d", int(property.propertyId));
}

// Events whose payload is no more than null.
TextOf BareEventName(Receive::eCmd event)
{
    switch (event) {
    case Receive::eClear: return &Text<names::kClear>;
    case Receive::eAccountProperty: return &Text<names::kAccountProperty>;
    case Receive::eNotificationsChanged: return &Text<names::kNotificationsChanged>;
    case Receive::eAccountPKReceived: return &Text<names::kAccountPKReceived>;
    case Receive::eRefreshMRU: return &Text<names::kRefreshMRU>;
    default: return nullptr;
    }
}

// Events whose payload is one u32, with its key.
struct SingleValue {
    TextOf name;
    TextOf key;
};

SingleValue SingleValueEvent(Receive::eCmd event)
{
    switch (event) {
    case Receive::eRemoveBuddy: return {&Text<names::kRemoveBuddy>, &Text<names::kBuddyIdKey>};
    case Receive::eRemoveGroup: return {&Text<names::kRemoveGroup>, &Text<names::kGroupIdKey>};
    case Receive::eSelectLastBuddy: return {&Text<names::kSelectLastBuddy>, &Text<names::kBuddyIdKey>};
    case Receive::eGroupSharedStatus: return {&Text<names::kGroupSharedStatus>, &Text<names::kGroupIdKey>};
    case Receive::eCompanyRightsUpdate: return {&Text<names::kCompanyRightsUpdate>, &Text<names::kCompanyRightsKey>};
    case Receive::eContactDeleted: return {&Text<names::kContactDeleted>, &Text<names::kAccountIdKey>};
    case Receive::eComputerDeleted: return {&Text<names::kComputerDeleted>, &Text<names::kHalvornIdKey>};
    default: return {nullptr, nullptr};
    }
}

void PostEvent(Receive::eCmd event, const void* payload)
{
    if (const TextOf name = BareEventName(event)) {
        Post(name());
        return;
    }
    // The rest report what the payload holds.
    if (!payload)
        return;
    if (const SingleValue single = SingleValueEvent(event); single.name) {
        Post(single.name(), {{single.key(), U32(As<uint32_t>(payload))}});
        return;
    }
    switch (event) {
    case Receive::eInsertBuddy:
        PostInsertBuddy(As<tBuddyRecord>(payload));
        break;
    case Receive::eInsertGroup:
        Post(Text<names::kInsertGroup>(), {{Text<names::kGroupIdKey>(), U32(LeadingU32(payload))}});
        break;
    case Receive::eAddMachine:
        PostAddMachine(As<tMachineRecord>(payload));
        break;
    case Receive::eRemoveMachine: {
        const auto& machine = As<tMachineRecord>(payload);
        Post(Text<names::kRemoveMachine>(), {{Text<names::kBuddySessionIdKey>(), U32(machine.BuddySessionId)},
                                     {Text<names::kBuddyIdKey>(), U32(machine.BuddyId)},
                                     {Text<names::kHalvornIdKey>(), U32(machine.HalvornId)}});
        break;
    }
    case Receive::eState:
        PostState(As<CBListRoot::ComputerState>(payload));
        break;
    case Receive::eAccountResponse:
        PostAccountResponse(As<rdbuddytypes::BuddyResponse>(payload));
        break;
    case Receive::eMoveBuddy: {
        const auto& move = As<Receive::MoveRecord>(payload);
        Post(Text<names::kMoveBuddy>(),
             {{Text<names::kBuddyIdKey>(), U32(move.buddyId)}, {Text<names::kGroupIdKey>(), U32(move.groupId)}});
        break;
    }
    case Receive::eRename: {
        const auto& rename = As<CBListRoot::RenameRecord>(payload);
        Post(Text<names::kRename>(), {{Text<names::kBuddyIdKey>(), U32(rename.id)},
                              {Text<names::kBuddyAliasKey>(), stringWithWString(rename.name)}});
        break;
    }
    case Receive::eChangeProperties:
        PostChangedProperty(As<CBListRoot::ItemProperty>(payload));
        break;
    case Receive::eMachineState: {
        const auto& state = As<CBListRoot::MachineState>(payload);
        Post(Text<names::kMachineState>(), {{Text<names::kBuddySessionIdKey>(), U32(state.sessionId)},
                                    {Text<names::kBuddyOnlineStateKey>(), U32(uint32_t(state.state))}});
        break;
    }
    case Receive::eWaitForResponse:
        Post(Text<names::kUpdateStatusText>(), {{Text<names::kWaitForResponseKey>(), As<bool>(payload)}});
        break;
    case Receive::eBlockRefresh:
        Post(Text<names::kBlockRefresh>(), {{Text<names::kShouldBlockKey>(), As<bool>(payload)}});
        break;
    case Receive::eTemporaryPartnerForAccountAnswer: {
        const auto& answer = As<Receive::TemporaryPartnerForAccount>(payload);
        Post(Text<names::kTemporaryPartnerForAccountAnswer>(), {{Text<names::kBuddyIdKey>(), U32(answer.buddyId)},
                                                        {Text<names::kAccountIdKey>(), U32(answer.accountId)},
                                                        {Text<names::kBuddySessionIdKey>(), U32(answer.sessionId)}});
        break;
    }
    default:
        // Entry lists, instant-support data and codes without a name are the business of others.
        break;
    }
}

} // namespace
} // namespace buddyclientreceivelistener

std::shared_ptr<CBuddyClientReceiveListener> CBuddyClientReceiveListener::Create()
{
    return std::shared_ptr<CBuddyClientReceiveListener>(new CBuddyClientReceiveListener());
}

CBuddyClientReceiveListener::CBuddyClientReceiveListener()
{
    qRegisterMetaType<AccountError>();
    // The connection ends with this object, so the slot never outlives it.
    m_connection = std::make_unique<boost::signals2::scoped_connection>(s_BuddyCommandReceived.connect(
        [this](CBuddyClientReceive::eCmd event, void* payload) { OnBuddyCommandReceived(event, payload); }));
}

CBuddyClientReceiveListener::~CBuddyClientReceiveListener() = default;

void CBuddyClientReceiveListener::OnBuddyCommandReceived(int32_t event, void* payload) const
{
    try {
        buddyclientreceivelistener::PostEvent(CBuddyClientReceive::eCmd(event), payload);
    } catch (const std::exception& e) {
        // An observer's failure stays here: the receiver goes on with its other listeners.
        RDLogging::sharedInstance().logErrorWithFormat("BuddyClientReceiveListener: %s", e.what());
    }
}

BuddyClientReceiveListener::BuddyClientReceiveListener() : m_listener(CBuddyClientReceiveListener::Create()) {}

BuddyClientReceiveListener::~BuddyClientReceiveListener() = default;

} // namespace rdgui
