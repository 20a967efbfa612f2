// The texts and options of one question that asks the local user to confirm an incoming
// connection admitted without the session password (quick access, nearby access). The incoming
// login builds it with one of the factories, AskForConfirmationServer sends it to the GUI as a
// type-17 command, and the GUI's quick-access handler reads it back to show the box.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

class CConnectParam;

class AskForConfirmationConfig {
public:
    static constexpr uint8_t CommandType = 17; // without command class
    // Parameters of the serialised form, one per field in declaration order.
    static constexpr uint8_t ParamPresetAuthentication = 0;
    static constexpr uint8_t ParamGrantWithoutCheck = 1;
    static constexpr uint8_t ParamPictureUrl = 2;
    static constexpr uint8_t ParamPartnerName = 3;
    static constexpr uint8_t ParamQuestionText = 4;
    static constexpr uint8_t ParamTitleText = 5;
    static constexpr uint8_t ParamNearbyText = 6;
    static constexpr uint8_t ParamSoundType = 7;
    static constexpr uint8_t ParamRefusalCode = 8;
    static constexpr uint8_t ParamAccountId = 9;

    // Sounds of the box.
    static constexpr uint32_t SoundNone = 0;
    static constexpr uint32_t SoundJoinMeetingRequest = 8;
    static constexpr uint32_t SoundRemoteControlRequest = 9;

    struct Fields {
        bool PresetAuthentication = false;
        bool GrantWithoutCheck = false;
        std::string PictureUrl;
        std::wstring PartnerName;
        std::wstring QuestionText;
        std::wstring TitleText;
        std::wstring NearbyText;
        uint32_t SoundType = SoundNone;
        uint32_t RefusalCode = 0;
        uint32_t AccountId = 0;

        bool operator==(const Fields&) const = default;
    };

    AskForConfirmationConfig() = default;
    explicit AskForConfirmationConfig(Fields fields) : m_fields(std::move(fields)) {}
    // The connection gives the preset flag (its support-session flags), the picture location and
    // the nearby-access text; the other seven values are the arguments.
    AskForConfirmationConfig(const CConnectParam& params, bool grantWithoutCheck, std::wstring partnerName,
                             std::wstring questionText, std::wstring titleText, uint32_t soundType,
                             uint32_t refusalCode, uint32_t accountId);

    bool GetPresetAuthentication() const { return m_fields.PresetAuthentication; }
    bool GetGrantWithoutCheck() const { return m_fields.GrantWithoutCheck; }
    const std::string& GetPictureUrl() const { return m_fields.PictureUrl; }
    const std::wstring& GetPartnerName() const { return m_fields.PartnerName; }
    const std::wstring& GetQuestionText() const { return m_fields.QuestionText; }
    const std::wstring& GetTitleText() const { return m_fields.TitleText; }
    const std::wstring& GetNearbyText() const { return m_fields.NearbyText; }
    uint32_t GetSoundType() const { return m_fields.SoundType; }
    uint32_t GetRefusalCode() const { return m_fields.RefusalCode; }
    uint32_t GetAccountId() const { return m_fields.AccountId; }
    const Fields& GetFields() const { return m_fields; }

    bool operator==(const AskForConfirmationConfig&) const = default;

    rdhelper::BCommand ToCommand() const;
    // Absent or malformed parameters give false, empty or 0; never throws.
    static AskForConfirmationConfig FromCommand(const rdhelper::BCommand& command);

private:
    Fields m_fields;
};

// The question of an incoming login admitted by quick access, chosen by the connection's
// support-session flags, mode, send-file flag and incoming connection type.
std::unique_ptr<AskForConfirmationConfig> CreateQuickAccessConfig(const CConnectParam& params);
// The question of nearby access.
std::unique_ptr<AskForConfirmationConfig> CreateNearbyAccessConfig(const CConnectParam& params);
// The question for a partner that logged in for remote control where the incoming side's access
// control lets it see the screen only after the local user agreed.
std::unique_ptr<AskForConfirmationConfig> CreateRemoteControlConfirmationConfig(const CConnectParam& params);

} // namespace rdshared
