#include "login/AskForConfirmationConfig.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"

#include <boost/format.hpp>

namespace rdshared {
namespace askforconfirmationconfig {
namespace {

using Config = AskForConfirmationConfig;

// The title's text has one placeholder for the partner's name; a text without it is shown as it is.
std::wstring TitleWithName(const wchar_t* key, const std::wstring& name)
{
    const std::wstring text = GetLocalizedWString(key);
    try {
        return (boost::wformat(text) % name).str();
    } catch (const boost::io::format_error& error) {
        rdhelper::LogException(boost::wformat(L"AskForConfirmationConfig: title %1%") % key, error);
        return text;
    }
}

const std::wstring& EitherName(const std::wstring& first, const std::wstring& second)
{
    return first.empty() ? second : first;
}

struct Question {
    const wchar_t* titleKey; // nullptr: no title and no question
    const wchar_t* questionKey;
    uint32_t sound;
    uint32_t refusal;
    uint32_t account;
    std::wstring name;
    bool grantWithoutCheck;
};

std::unique_ptr<Config> Make(const CConnectParam& params, const Question& question)
{
    std::wstring title;
    std::wstring text;
    if (question.titleKey) {
        title = TitleWithName(question.titleKey, question.name);
        text = GetLocalizedWString(question.questionKey);
    }
    return std::make_unique<Config>(params, question.grantWithoutCheck, question.name, std::move(text),
                                    std::move(title), question.sound, question.refusal, question.account);
}

constexpr const wchar_t* kFileTransferTitle = L"IDS_COV_FILETRANSFER_TITLE_P1";
constexpr const wchar_t* kFileTransferQuestion = L"IDS_ASK_COV_FOR_FILETRANSFER";
constexpr const wchar_t* kRemoteControlTitle = L"IDS_REMOTE_CONTROL_PELLOQUIN_TITLE";
constexpr const wchar_t* kRemoteControlQuestion = L"IDS_ASK_FOR_QUICK_ACCESS_TEXT";
constexpr const wchar_t* kSendFileTitle = L"IDS_SENDFILE_PELLOQUIN_TITLE_P1";
constexpr const wchar_t* kSendFileQuestion = L"IDS_SENDFILE_PELLOQUIN_ASK_CONFIRMATION";
constexpr const wchar_t* kPresentationTitle = L"IDS_PRESENTATION_PELLOQUIN_TITLE";
constexpr const wchar_t* kPresentationQuestion = L"IDS_ASK_FOR_QUICK_PRESENTATION_TEXT";

// Incoming connection types of the network side's new-session command.
constexpr uint32_t kIncomingPresentation = 2;
constexpr uint32_t kIncomingRemoteControl = 4;
constexpr uint32_t kRefusalDefault = 4;
constexpr uint32_t kRefusalPresentation = 5;

} // namespace
} // namespace askforconfirmationconfig

AskForConfirmationConfig::AskForConfirmationConfig(const CConnectParam& params, bool grantWithoutCheck,
                                                   std::wstring partnerName, std::wstring questionText,
                                                   std::wstring titleText, uint32_t soundType, uint32_t refusalCode,
                                                   uint32_t accountId)
{
    m_fields.PresetAuthentication = params.Incoming.SupportFlags != 0;
    m_fields.GrantWithoutCheck = grantWithoutCheck;
    m_fields.PictureUrl = params.PartnerInfo.AccountText;
    m_fields.PartnerName = std::move(partnerName);
    m_fields.QuestionText = std::move(questionText);
    m_fields.TitleText = std::move(titleText);
    m_fields.NearbyText = params.Incoming.Text25;
    m_fields.SoundType = soundType;
    m_fields.RefusalCode = refusalCode;
    m_fields.AccountId = accountId;
}

rdhelper::BCommand AskForConfirmationConfig::ToCommand() const
{
    rdhelper::BCommand command(CommandType);
    command.SetParamBool(ParamPresetAuthentication, m_fields.PresetAuthentication);
    command.SetParamBool(ParamGrantWithoutCheck, m_fields.GrantWithoutCheck);
    command.SetParamByteStringOrEmpty(ParamPictureUrl, m_fields.PictureUrl);
    command.SetParamString(ParamPartnerName, m_fields.PartnerName);
    command.SetParamString(ParamQuestionText, m_fields.QuestionText);
    command.SetParamString(ParamTitleText, m_fields.TitleText);
    command.SetParamString(ParamNearbyText, m_fields.NearbyText);
    command.SetParamU32(ParamSoundType, m_fields.SoundType);
    command.SetParamU32(ParamRefusalCode, m_fields.RefusalCode);
    command.SetParamU32(ParamAccountId, m_fields.AccountId);
    return command;
}

AskForConfirmationConfig AskForConfirmationConfig::FromCommand(const rdhelper::BCommand& command)
{
    Fields fields;
    fields.PresetAuthentication = command.GetParamBool(ParamPresetAuthentication).value;
    fields.GrantWithoutCheck = command.GetParamBool(ParamGrantWithoutCheck).value;
    fields.PictureUrl = command.GetParamByteString(ParamPictureUrl).value;
    fields.PartnerName = command.GetParamString(ParamPartnerName).value;
    fields.QuestionText = command.GetParamString(ParamQuestionText).value;
    fields.TitleText = command.GetParamString(ParamTitleText).value;
    fields.NearbyText = command.GetParamString(ParamNearbyText).value;
    fields.SoundType = command.GetParamU32(ParamSoundType).value;
    fields.RefusalCode = command.GetParamU32(ParamRefusalCode).value;
    fields.AccountId = command.GetParamU32(ParamAccountId).value;
    return AskForConfirmationConfig(std::move(fields));
}

std::unique_ptr<AskForConfirmationConfig> CreateQuickAccessConfig(const CConnectParam& params)
{
    namespace q = askforconfirmationconfig;
    const uint32_t mode = params.GetConnectionMode();
    const bool meeting = mode == CConnectParam::ModeMeeting;
    const uint32_t verified = params.VerifiedAccountID;
    const uint32_t incomingAccount = params.Incoming.TypeValue;
    const std::wstring& incomingName = params.Incoming.Text7;
    if (params.Incoming.SupportFlags != 0) {
        const std::wstring& name = q::EitherName(params.PartnerName, params.PartnerSecondName);
        if (mode == CConnectParam::ModeFileTransfer)
            return q::Make(params, {q::kFileTransferTitle, q::kFileTransferQuestion,
                                    AskForConfirmationConfig::SoundRemoteControlRequest, q::kRefusalDefault, verified,
                                    name, meeting});
        return q::Make(params, {q::kRemoteControlTitle, q::kRemoteControlQuestion,
                                AskForConfirmationConfig::SoundRemoteControlRequest, q::kRefusalDefault, verified,
                                name, meeting});
    }
    if (rdhelper::IsFullHostOrOrvatineModule() && params.SendFileFlag)
        return q::Make(params, {q::kSendFileTitle, q::kSendFileQuestion,
                                AskForConfirmationConfig::SoundRemoteControlRequest, q::kRefusalDefault,
                                incomingAccount, incomingName, meeting});
    switch (params.Incoming.Type) {
    case q::kIncomingPresentation:
        return q::Make(params, {q::kPresentationTitle, q::kPresentationQuestion,
                                AskForConfirmationConfig::SoundJoinMeetingRequest, q::kRefusalPresentation,
                                incomingAccount, incomingName, true});
    case q::kIncomingRemoteControl:
        return q::Make(params, {q::kRemoteControlTitle, q::kRemoteControlQuestion,
                                AskForConfirmationConfig::SoundRemoteControlRequest, q::kRefusalDefault,
                                incomingAccount, incomingName, false});
    default:
        return q::Make(params, {nullptr, nullptr, AskForConfirmationConfig::SoundNone, 0, incomingAccount,
                                incomingName, false});
    }
}

std::unique_ptr<AskForConfirmationConfig> CreateNearbyAccessConfig(const CConnectParam& params)
{
    namespace q = askforconfirmationconfig;
    const uint32_t mode = params.GetConnectionMode();
    const wchar_t* title = q::kRemoteControlTitle;
    const wchar_t* question = q::kRemoteControlQuestion;
    if (mode == CConnectParam::ModeFileTransfer) {
        title = q::kFileTransferTitle;
        question = q::kFileTransferQuestion;
    } else if (rdhelper::IsFullHostOrOrvatineModule() && params.SendFileFlag) {
        title = q::kSendFileTitle;
        question = q::kSendFileQuestion;
    }
    return q::Make(params, {title, question, AskForConfirmationConfig::SoundRemoteControlRequest, q::kRefusalDefault,
                            params.VerifiedAccountID, q::EitherName(params.PartnerSecondName, params.PartnerName),
                            mode == CConnectParam::ModeMeeting});
}

std::unique_ptr<AskForConfirmationConfig> CreateRemoteControlConfirmationConfig(const CConnectParam& params)
{
    namespace q = askforconfirmationconfig;
    return q::Make(params, {q::kRemoteControlTitle, q::kRemoteControlQuestion,
                            AskForConfirmationConfig::SoundRemoteControlRequest, q::kRefusalDefault,
                            params.VerifiedAccountID, q::EitherName(params.PartnerName, params.PartnerSecondName),
                            true});
}

} // namespace rdshared
