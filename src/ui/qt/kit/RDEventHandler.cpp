#include "ui/qt/kit/RDEventHandler.h"

#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/RDLogging.h"

#include <QByteArray>

#include <initializer_list>
#include <map>
#include <utility>

namespace rdgui {

namespace {

struct NotificationRow {
    int32_t event;
    const char* name;
    std::initializer_list<int32_t> parameters;
};

// Event type, notification name and the parameters its user info carries, in order.
const NotificationRow kNotificationRows[] = {
    {1000, kRDEventMeetingNewParticipantNotification, {1000, 1001, 1002}},
    {1001, kRDEventMeetingRemovedParticipantNotification, {1000, 1001}},
    {1005, kRDEventMeetingRestartCachedStreamNotification, {1004, 1000}},
    {1006, kRDEventMeetingModifyStreamRightNotification, {1000, 1001, 1005, 1008}},
    {1009, kRDEventDisplayChangeNotification, {1000, 1012}},
    {1010, kRDEventSessionTerminateNotification, {1000}},
    {1012, kRDEventBuddyListMeetingSchedulerChangeNotification, {}},
    {1013, kRDEventMeetingParticipantManagerSynchronizedNotification, {1000}},
    {1014, kRDEventRDSessionStartNotification, {1000, 1013, 1014}},
    {1015, kRDEventRDSessionEndNotification, {1000, 1013, 1015}},
    {1017, kRDEventMeetingSettingsChangeNotification, {1000, 1016, 1017}},
    {1018, kRDEventMeetingPropertyChangeNotification, {1000, 1001, 1002, 1003}},
    {1019, kRDEventMeetingResetCachedStreamNotification, {1004, 1000}},
    {1020, kRDEventNewClientUpAndRunningNotification, {1000, 1001}},
    {1021, kRDEventMeetingRequestTimeoutNotification, {1018}},
    {1022, kRDEventMeetingModifyGeneralRightNotification, {1000, 1019, 1020, 1001}},
    {1023, kRDEventRDSessionMeetingStartedNotification, {1000, 1021, 1022}},
    {1025, kRDEventPhoneConferenceDataChangedNotification, {1000}},
    {1026, kRDEventWhiteboardModeChangedNotification, {}},
    {1027, kRDEventServerInfoReceivedNotification, {1000, 1001}},
    {1028, kRDEventAudioVideoSourceAddedNotification, {1000, 1001}},
    {1040, kRDEventMinimumCapacityChangedNotification, {1000, 1026}},
    {1041, kRDEventStatefulSessionStateChangedNotification, {1000, 1028}},
    {1044, kRDEventRemoteControlGUIClosedNotification, {1000}},
    {1046, kRDEventShowRemoteSupportWindowNotification, {1000}},
    {1050, kRDEventRefreshBuddyListViewNotification, {}},
    {1051, kRDEventBuddyListTwoFactorAuthChallengeNotification, {1035}},
    {1052, kRDEventSessionRecorderStateChangedNotification, {1000, 1034}},
    {1053, kRDEventShowRemoteControlWindowNotification, {1000}},
    {1054, kRDEventRefreshAlertList, {1036}},
    {1055, kRDEventBuddyListLoadingCompletedNotification, {}},
    {1060, kRDEventAccountPictureChangedNotification, {1042}},
    {1069, kRDEventUpdateRemoteControlWaitingRoomTextNotification, {1000, 1049}},
};

const std::pair<int32_t, const char*> kUserInfoKeys[] = {
    {1000, kUserInfoRDSessionID},
    {1001, kUserInfoParticipantID},
    {1002, kUserInfoParticipantRole},
    {1003, kUserInfoParticipantVisibility},
    {1004, kUserInfoStreamID},
    {1005, kUserInfoStreamType},
    {1008, kUserInfoRightType},
    {1009, kUserInfoLoginState},
    {1012, kUserInfoDisplayState},
    {1013, kUserInfoRDSessionMode},
    {1014, kUserInfoRDSessionType},
    {1015, kUserInfoRDSessionEndReason},
    {1016, kUserInfoSettingType},
    {1017, kUserInfoSettingValue},
    {1018, kUserInfoMeetingRequestTimeoutGUID},
    {1019, kUserInfoGeneralRightType},
    {1020, kUserInfoGeneralRightValue},
    {1021, kUserInfoMeetingID},
    {1022, kUserInfoMeetingPassword},
    {1026, kUserInfoCapacity},
    {1028, kUserInfoStatefulSessionState},
    {1034, kUserInfoSessionRecorderState},
    {1035, kUserInfoBuddyTfaChallengeStep},
    {1036, kUserInfoBuddyID},
    {1042, kUserInfoAccountID},
    {1049, kUserInfoWaitingRoomText},
};

// Parameters that an event might carry but that the interface has no key for: logged, so a
// missing key shows. The rest without a key are dropped silently.
bool IsReportedWithoutKey(int32_t parameter)
{
    switch (parameter) {
    case 1006:
    case 1007:
    case 1010:
    case 1011:
    case 1033:
        return true;
    default:
        return (parameter >= 1023 && parameter <= 1025) || (parameter >= 1029 && parameter <= 1031) ||
               (parameter >= 1038 && parameter <= 1041) || (parameter >= 1043 && parameter <= 1048);
    }
}

const NotificationRow* RowOf(int32_t event)
{
    static const std::map<int32_t, const NotificationRow*> rows = [] {
        std::map<int32_t, const NotificationRow*> byEvent;
        for (const auto& row : kNotificationRows)
            byEvent.emplace(row.event, &row);
        return byEvent;
    }();
    const auto found = rows.find(event);
    return found == rows.end() ? nullptr : found->second;
}

QVariant ValueOf(const rdshared::IEventValue& value)
{
    using rdshared::IEventValue;
    switch (value.GetKind()) {
    case IEventValue::Bool:
        return QVariant(static_cast<const rdshared::CEventValueBool&>(value).Get());
    case IEventValue::Int:
        return QVariant(int(static_cast<const rdshared::CEventValueInt&>(value).Get()));
    case IEventValue::Int64:
        return QVariant(qlonglong(static_cast<const rdshared::CEventValueInt64&>(value).Get()));
    case IEventValue::Float:
        return QVariant(static_cast<const rdshared::CEventValueFloat&>(value).Get());
    case IEventValue::UInt:
        return QVariant(uint(static_cast<const rdshared::CEventValueUInt&>(value).Get()));
    case IEventValue::String:
        return QVariant(QString::fromStdWString(static_cast<const rdshared::CEventValueString&>(value).Get()));
    case IEventValue::ByteArray: {
        const auto& bytes = static_cast<const rdshared::CEventValueByteArray&>(value).Get();
        return QVariant(QByteArray(reinterpret_cast<const char*>(bytes.second.get()),
                                   bytes.second ? qsizetype(bytes.first) : 0));
    }
    default:
        return QVariant();
    }
}

} // namespace

RDEventHandler::RDEventHandler(NamedNotificationCenter* center)
    : m_center(center ? *center : NamedNotificationCenter::defaultCenter())
{
}

RDEventHandler::~RDEventHandler() = default;

const std::vector<rdshared::eEventType>& RDEventHandler::SubscribedEvents()
{
    static const std::vector<rdshared::eEventType> events = [] {
        std::vector<rdshared::eEventType> types;
        for (int32_t type : {1028, 1012, 1016, 1009, 1024, 1043, 1049, 1022, 1006, 1000, 1013, 1018, 1001, 1021, 1019,
                             1005, 1017, 1040, 1020, 1025, 1045, 1050, 1042, 1044, 1048, 1047, 1027, 1010, 1053, 1046,
                             1041, 1015, 1023, 1014, 1026, 1052, 1054, 1055, 1056, 1057, 1058, 1059, 1051, 1060})
            types.push_back(static_cast<rdshared::eEventType>(type));
        return types;
    }();
    return events;
}

std::optional<QString> RDEventHandler::UserInfoKeyForParameter(int32_t parameter)
{
    for (const auto& [key, name] : kUserInfoKeys)
        if (key == parameter)
            return QString::fromLatin1(name);
    return std::nullopt;
}

void AddParameterToUserInfo(QVariantMap& userInfo, const rdshared::CEventProperties* properties, int32_t parameter)
{
    const std::optional<QString> key = RDEventHandler::UserInfoKeyForParameter(parameter);
    if (!key) {
        if (IsReportedWithoutKey(parameter))
            RDLogging::sharedInstance().logErrorWithFormat("AddParameterToUserInfo unknown parameter %d", parameter);
        return;
    }
    if (!properties || !properties->HasValue(parameter))
        return;
    const std::shared_ptr<rdshared::IEventValue> value = properties->GetValue(parameter);
    if (!value)
        return;
    QVariant object = ValueOf(*value);
    if (object.isValid())
        userInfo.insert(*key, std::move(object));
}

void RDEventHandler::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    const NotificationRow* row = RowOf(type);
    if (!row)
        return;
    QVariantMap userInfo;
    for (int32_t parameter : row->parameters)
        AddParameterToUserInfo(userInfo, properties.get(), parameter);
    m_center.postNotification(QString::fromLatin1(row->name), userInfo);
}

void RDEventHandler::RegisterEvent(rdshared::eEventType type)
{
    Hub()->RegisterEvent(type, std::static_pointer_cast<rdshared::IEventHandler>(shared_from_this()));
}

void RDEventHandler::RegisterEvents()
{
    for (rdshared::eEventType type : SubscribedEvents())
        RegisterEvent(type);
}

void RDEventHandler::UnregisterEvents()
{
    for (rdshared::eEventType type : SubscribedEvents())
        Hub()->TryUnregisterEvent(type, this);
}

} // namespace rdgui
