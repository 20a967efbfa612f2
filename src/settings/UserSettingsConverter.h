// The converter of the user settings: policy names that concern user properties, one-to-one
// names and structured documents (quality, access control, invitations, conference calls) that
// expand into several settings. The user settings hand it to their base at construction.
// A structured policy that cannot be read (no complete JSON document, a value of the wrong type)
// is logged and converts to nothing, so the settings keep what they had.
#pragma once

#include "session/TQualitySettingsStruct.h"
#include "settings/SettingsConverterBase.h"

#include <optional>
#include <string>

namespace rdshared {

// A fresh record with the members "Mode", "Colors", "TrueColorQuality", "DisableGUIAnimations",
// "UseAero", "UseHooks" and "UseVideoCodec" applied where they hold an accepted value. Nothing
// (logged) when the text is no complete JSON document.
std::optional<TQualitySettingsStruct> ParseQualitySettingsJson(const std::wstring& json);

class UserSettingsConverter : public rdhelper::SettingsConverterBase {
public:
    UserSettingsConverter();

    // Never throws for a value of the wrong type: that is logged and gives an empty list.
    rdhelper::ConversionResult Convert(const std::wstring& name, const rdhelper::PropertyValue& value,
                                       bool flag) override;

private:
    using Result = rdhelper::ConversionResult;
    using Value = rdhelper::PropertyValue;

    Result ParseRemoteControlQuality(const Value& value, bool flag) const;
    Result ParseMeetingQuality(const Value& value, bool flag) const;
    Result ParseMeetingInteractionDefaults(const Value& value, bool flag) const;
    Result ParseConferenceCall(const Value& value, bool flag) const;
    Result ParseOutgoingRCAccessControls(const Value& value, bool flag) const;
    Result ParseMeetingAccessControls(const Value& value, bool flag) const;
    Result ParseInvitation(const Value& value, bool flag, const std::wstring& subjectKey,
                           const std::wstring& textKey) const;
    Result ParseRandomPasswordAfterSession(const Value& value, bool flag) const;
};

} // namespace rdshared
