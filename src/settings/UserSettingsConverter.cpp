/*
 * Turns a policy, given as a name and a value, into a list of user settings. Convert first
 * compares the name with the structured policies; a match goes to that policy's parser, which
 * reads the value and collects keys and values in an Entries object. Other names fall through to
 * the base class, which is given the one-to-one names in the constructor. An unreadable document
 * gives an empty list, so nothing changes in the settings. The flag handed to Convert is not
 * interpreted here, just copied into the entries. The parsers are const and keep nothing between
 * calls.
 */
#include "settings/UserSettingsConverter.h"

#include "core/Logging.h"
#include "session/MeetingAccessControl.h"
#include "session/MeetingAccessControlWriter.h"
#include "session/RCAccessControl.h"
#include "settings/InteractionDefaultsStorage.h"
#include "settings/MeetingJsonReaders.h"
#include "settings/OutgoingAccessControl.h"
#include "settings/PolicyJson.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <variant>

namespace rdshared {
namespace {

using rdclientbase::RCAccessControl;
using rdhelper::ConversionResult;
using rdhelper::ConvertedSetting;
using rdhelper::PropertyValue;

namespace key = UserSettingsKeys;

// Collects the entries of one call, each with the call's flag.
class Entries {
public:
    explicit Entries(bool flag) : m_flag(flag) {}
    void Add(const std::wstring& settingsKey, const PropertyValue& value)
    {
        m_result.push_back(ConvertedSetting{settingsKey, value, m_flag});
    }
    // Callbacks for the emitters of the records.
    IntSetter AddInt()
    {
        // The lambda keeps a pointer to this object, so the setter must not outlive the Entries it
        // came from. Entries appear in the order in which the emitter calls it.
        return [this](const std::wstring& settingsKey, int32_t value) { Add(settingsKey, value); };
    }
    ValueSetter AddValue()
    {
        return [this](const std::wstring& settingsKey, const PropertyValue& value) { Add(settingsKey, value); };
    }
    // Moves the list out, so this has to be the last call on the object.
    ConversionResult Take() { return std::move(m_result); }

private:
    bool m_flag;
    ConversionResult m_result;
};

// Throws std::bad_variant_access for a value that is no text.
const std::wstring& TextOf(const PropertyValue& value)
{
    // The reference points into the given value, which must stay alive while the text is used. The
    // parsers make no type check of their own, because Convert catches the exception.
    return std::get<std::wstring>(value);
}

// Starts from a default record and overwrites what the document holds in an accepted form. A
// missing or out-of-range member keeps its default and does not spoil the others: with "Mode" 5
// and "TrueColorQuality" 80, the mode stays at the default and the quality becomes 80.
TQualitySettingsStruct QualityFromDocument(const Json::Value& root)
{
    TQualitySettingsStruct quality;
    if (const auto mode = rdhelper::PolicyInt(root, "Mode"); mode && *mode >= 0 && *mode <= 4)
        quality.qualityMode = *mode;
    if (const auto colors = rdhelper::PolicyInt(root, "Colors"); colors && *colors >= 0 && *colors <= 3) {
        // The policy carries an index, the setting a depth: "Colors" 2 becomes 16. The table is
        // indexed without a further check, so the range test above and the table length must
        // change together.
        constexpr int32_t depths[] = {4, 8, 16, 32};
        quality.colorDepth = depths[*colors];
    }
    if (const auto percent = rdhelper::PolicyInt(root, "TrueColorQuality"); percent && *percent >= 0 && *percent <= 100)
        quality.quality = *percent;
    if (const auto value = rdhelper::PolicyBool(root, "DisableGUIAnimations"))
        quality.disableGUIAnimations = *value;
    if (const auto value = rdhelper::PolicyBool(root, "UseAero"))
        quality.useAero = *value;
    if (const auto value = rdhelper::PolicyBool(root, "UseHooks"))
        quality.useHooks = *value;
    if (const auto value = rdhelper::PolicyBool(root, "UseVideoCodec"))
        quality.useVideoCodec = *value;
    return quality;
}

// Both quality parsers fill this by position. The fields share one type, so a swapped pair would
// still compile and store values under the wrong keys.
struct QualityKeys {
    const wchar_t* mode;
    const wchar_t* colors;
    const wchar_t* compression;
    const wchar_t* useVideoCodec;
    const wchar_t* useHooks;
    const wchar_t* useAeroGlass;
    const wchar_t* disableGuiAnimations;
};

// All seven settings go out even if the document names fewer; the rest carry the record's
// defaults. A policy with just "Mode" therefore also resets the other six.
ConversionResult QualityEntries(const wchar_t* context, const PropertyValue& value, bool flag, const QualityKeys& keys)
{
    const auto root = rdhelper::ParsePolicyJson(context, TextOf(value));
    if (!root)
        return {};
    const TQualitySettingsStruct quality = QualityFromDocument(*root);
    Entries entries(flag);
    entries.Add(keys.mode, quality.qualityMode);
    entries.Add(keys.colors, quality.colorDepth);
    // The value of "TrueColorQuality" goes under the compression key as it is, without being
    // inverted: 80 is stored as 80.
    entries.Add(keys.compression, quality.quality);
    entries.Add(keys.useVideoCodec, quality.useVideoCodec);
    entries.Add(keys.useHooks, quality.useHooks);
    entries.Add(keys.useAeroGlass, quality.useAero);
    entries.Add(keys.disableGuiAnimations, quality.disableGUIAnimations);
    return entries.Take();
}

} // namespace

// Shares its reader with the two quality policies, so the same members and ranges are accepted,
// but hands back the record instead of settings entries.
std::optional<TQualitySettingsStruct> ParseQualitySettingsJson(const std::wstring& json)
{
    const auto root = rdhelper::ParsePolicyJson(L"ParseQualitySettingsJson", json);
    if (!root)
        return std::nullopt;
    return QualityFromDocument(*root);
}

// Registers the policies whose value needs no parsing. The structured names are absent because
// Convert answers them before it asks the base class; a name added to both places would never
// reach its mapping.
UserSettingsConverter::UserSettingsConverter()
{
    AddMapping("PreventRemovingAccountAssignment", key::PreventRemovingAccountAssignment);
    AddMapping("RemoteControlUseTabs", key::ClientTabs);
    AddMapping("RemoteControlRemoveWallpaper", key::Remote_RemoveWallpaper);
    AddMapping("RemoteControlShowMouseCursor", key::Remote_RemoteCursor);
    AddMapping("RemoteControlPlaySounds", key::MultiMedia_RemoteAudioReceiveEnabled);
    AddMapping("RemoteControlAutoRecordSessions", key::AutorecordRemoteControl);
    AddMapping("RemoteControlRecordPartnerVideoAndVoip", key::ConfirmRecordingRemoteControl);
    AddMapping("RemoteControlSendKeyCombinations", key::SendWindowsKeys);
    AddMapping("MeetingAutoRecord", key::AutorecordPresentation);
    AddMapping("MeetingAutoStartScreenSharing", key::AccessControl_AC_Pres_Autostart);
    AddMapping("MeetingPasswordForInstantMeeting", key::PresentationPassword);
    AddMapping("MeetingRecordParticipantVideoAndVoip", key::ConfirmRecordingMeeting);
    AddMapping("MeetingRemoveWallpaper", key::Pres_RemoveWallpaper);
    AddMapping("MeetingShareSound", key::MultiMedia_RemoteAudioSendEnabled);
    AddMapping("EnableBlackScreenOnDisabledInput", key::Remote_BlackScreen);
    AddMapping("TempSaveConnectionPasswords", key::CachePasswords);
    AddMapping("ClipboardSync", key::ClipboardSync);
    AddMapping("InactiveSessionTimeout", key::InactiveTime);
}

rdhelper::ConversionResult UserSettingsConverter::Convert(const std::wstring& name, const rdhelper::PropertyValue& value,
                                                          bool flag)
{
    // One try block covers all structured parsers, so a std::get on the wrong alternative in any
    // of them ends in the same log entry and empty list.
    try {
        if (name == L"RemoteControlQuality")
            return ParseRemoteControlQuality(value, flag);
        if (name == L"MeetingQuality")
            return ParseMeetingQuality(value, flag);
        if (name == L"MeetingParticipantInteraction")
            return ParseMeetingInteractionDefaults(value, flag);
        if (name == L"ConferenceCall")
            return ParseConferenceCall(value, flag);
        if (name == L"AccessControlOutgoing")
            return ParseOutgoingRCAccessControls(value, flag);
        if (name == L"AccessControlMeetings")
            return ParseMeetingAccessControls(value, flag);
        if (name == L"RemoteControlInvitation")
            return ParseInvitation(value, flag, key::CustomInvitationSubject, key::CustomInvitationText);
        if (name == L"MeetingInvitation")
            return ParseInvitation(value, flag, key::CustomInvitationSubjectP, key::CustomInvitationTextP);
        // Unlike the policies above, this one holds a number, not a JSON text.
        if (name == L"RandomPasswordAfterSession")
            return ParseRandomPasswordAfterSession(value, flag);
    } catch (const std::bad_variant_access& e) {
        // A policy of the wrong type is dropped here rather than passed up into the settings layer.
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(boost::wformat(L"UserSettingsConverter::Convert: '%1%' has a value of type %2%") %
                                       name % value.index(),
                                   e);
        return {};
    }
    return SettingsConverterBase::Convert(name, value, flag);
}

rdhelper::ConversionResult UserSettingsConverter::ParseRemoteControlQuality(const Value& value, bool flag) const
{
    return QualityEntries(L"UserSettingsConverter::ParseRemoteControlQuality", value, flag,
                          {key::Remote_QualityMode, key::Remote_Colors, key::Remote_Compression,
                           key::Remote_UseVideoCodec, key::Remote_UseHooks, key::Remote_UseAeroGlass,
                           key::Remote_DisableGuiAnimations});
}

rdhelper::ConversionResult UserSettingsConverter::ParseMeetingQuality(const Value& value, bool flag) const
{
    return QualityEntries(L"UserSettingsConverter::ParseMeetingQuality", value, flag,
                          {key::Pres_QualityMode, key::Pres_Colors, key::Pres_Compression, key::Pres_UseVideoCodec,
                           key::Pres_UseHooks, key::Pres_UseAeroGlass, key::Pres_DisableGuiAnimations});
}

rdhelper::ConversionResult UserSettingsConverter::ParseMeetingInteractionDefaults(const Value& value, bool flag) const
{
    const auto root =
        rdhelper::ParsePolicyJson(L"UserSettingsConverter::ParseMeetingInteractionDefaults", TextOf(value));
    // The reader gets a record that already has a valid type, and nothing is emitted from it
    // unless the reader succeeds.
    InteractionDefaultsStorage record(rdclientbase::CInteractionDefaults::TypeDefault);
    if (!root || !ReadMeetingInteractionDefaults(*root, record))
        return {};
    Entries entries(flag);
    record.SaveType(entries.AddInt());
    // The single permissions are written for the custom type alone. With another type the list
    // holds no values for them, so custom choices stored earlier are not overwritten.
    if (record.type == rdclientbase::CInteractionDefaults::TypeCustom)
        record.SaveValues(entries.AddValue());
    return entries.Take();
}

rdhelper::ConversionResult UserSettingsConverter::ParseConferenceCall(const Value& value, bool flag) const
{
    const auto root = rdhelper::ParsePolicyJson(L"UserSettingsConverter::ParseConferenceCall", TextOf(value));
    if (!root)
        return {};
    const auto type = rdhelper::PolicyText(*root, "type");
    if (!type)
        return {};
    // The selection is 0, 1 or 2 depending on the type text, which is compared exactly, including
    // case. An unknown type gives no entries instead of falling back to 0.
    int32_t selection = 0;
    std::wstring customText;
    if (*type == L"None") {
        selection = 0;
    } else if (*type == L"Rondelmark") {
        selection = 1;
    } else if (*type == L"Custom") {
        selection = 2;
        // A custom type without "custom_data" is accepted and gives selection 2 with an empty
        // text.
        customText = rdhelper::PolicyText(*root, "custom_data").value_or(std::wstring());
    } else {
        return {};
    }
    Entries entries(flag);
    entries.Add(key::ConferenceSelection, selection);
    // The text is written for all three types, so going from the custom type to another one also
    // clears the old text.
    entries.Add(key::CustomConferenceText, customText);
    return entries.Take();
}

// Emits up to three groups in this order: the access type, the single permissions if the type is
// custom, and the overall switch for outgoing connections.
rdhelper::ConversionResult UserSettingsConverter::ParseOutgoingRCAccessControls(const Value& value, bool flag) const
{
    const std::wstring& text = TextOf(value);
    // Checked before the record is read: a damaged document must not leave outgoing connections allowed.
    if (!rdhelper::ParsePolicyJson(L"UserSettingsConverter::ParseOutgoingRCAccessControls", text))
        return {};
    RCAccessControl record(RCAccessControl::FullAccess);
    Entries entries(flag);
    if (rdclientbase::ReadRCAccessControlJson(text, record)) {
        SaveOutgoingAccessControlType(record.getType(), entries.AddInt());
        if (record.getType() == RCAccessControl::Custom)
            SaveOutgoingAccessControlCustom(record, entries.AddValue());
    }
    // The switch is not a member of the policy but derived from the finished record, and it is the
    // negation: a record that denies all connections stores false.
    const bool allDenied = record.DeniesAllConnections();
    entries.Add(key::AccessControl_AC_AllowOutgoingConnections, !allDenied);
    return entries.Take();
}

rdhelper::ConversionResult UserSettingsConverter::ParseMeetingAccessControls(const Value& value, bool flag) const
{
    const auto root = rdhelper::ParsePolicyJson(L"UserSettingsConverter::ParseMeetingAccessControls", TextOf(value));
    // Full access is the starting point, so whatever the reader leaves untouched keeps the value
    // from MakeMeetingAccessControl.
    MeetingAccessControl record = MakeMeetingAccessControl(MeetingAccessControl::MeetingFullAccess);
    if (!root || !ReadMeetingAccessControls(*root, record))
        return {};
    // The values go out whatever the type.
    Entries entries(flag);
    WriteMeetingAccessControlType(record, entries.AddInt());
    WriteMeetingAccessControlValues(record, entries.AddValue());
    return entries.Take();
}

// Serves both invitation policies; the caller chooses the pair of keys.
rdhelper::ConversionResult UserSettingsConverter::ParseInvitation(const Value& value, bool flag,
                                                                  const std::wstring& subjectKey,
                                                                  const std::wstring& textKey) const
{
    const auto root = rdhelper::ParsePolicyJson(L"UserSettingsConverter::ParseInvitation", TextOf(value));
    if (!root)
        return {};
    Entries entries(flag);
    // Subject and message are independent. A missing member adds no entry, so a document with just
    // "Message" leaves the stored subject alone.
    if (auto subject = rdhelper::PolicyText(*root, "Subject"))
        entries.Add(subjectKey, std::move(*subject));
    if (auto message = rdhelper::PolicyText(*root, "Message"))
        entries.Add(textKey, std::move(*message));
    return entries.Take();
}

// Maps one number from 0 to 3 to three switches. Choice 1 gives true, true, false: the box stays
// hidden and the password is renewed. Choice 3 gives true, false, true: the box stays hidden and
// the password is switched off.
rdhelper::ConversionResult UserSettingsConverter::ParseRandomPasswordAfterSession(const Value& value, bool flag) const
{
    // Don't show the end-of-session password box, renew the password, switch it off.
    struct Choice {
        bool dontShow;
        bool change;
        bool deactivate;
    };
    // The position in the table is the policy's number, so rows must not be reordered and new ones
    // belong at the end.
    constexpr Choice choices[] = {
        {true, false, false},
        {true, true, false},
        {false, false, false},
        {true, false, true},
    };
    const int32_t choice = std::get<int32_t>(value);
    // The upper bound follows the table length: 4 and -1 both give an empty list and change
    // nothing.
    if (choice < 0 || choice >= static_cast<int32_t>(std::size(choices)))
        return {};
    Entries entries(flag);
    // All three switches are written for each choice, so that moving from choice 3 to choice 1
    // also takes back the deactivation.
    entries.Add(key::MsgBoxDontShow_PasswordOnSessionEnd, choices[choice].dontShow);
    entries.Add(key::ChangeDynamicPassword, choices[choice].change);
    entries.Add(key::DeactivatedDynamicPassword, choices[choice].deactivate);
    return entries.Take();
}

} // namespace rdshared
