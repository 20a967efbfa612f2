#include "gui/shell/QuickAccessMessageBoxCommandHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/client/PartnerText.h"
#include "ipc/InterProcessBase.h"
#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"
#include "session/CIPCMessageBox.h"

#include <boost/format.hpp>

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace rdgui {
namespace quickaccessmessageboxcommandhandler {
namespace {

using rdshared::IMessageBox;

std::shared_ptr<IMessageBox> MakeIPCBox()
{
    return rdshared::CIPCMessageBox::Create(rdshared::TextKey(L""), rdshared::TextKey(L""), 0, 0, 0, 0, 0,
                                            IMessageBox::NoButton);
}

void SetButton(IMessageBox& box, int index, int kind)
{
    const auto key = rdshared::CIPCMessageBox::StandardButtonKey(kind);
    const rdshared::TextKey text(key ? *key : std::wstring());
    if (index == 0)
        box.SetDefaultButton(text, {});
    else
        box.SetAlternateButton(text, {});
}

} // namespace
} // namespace quickaccessmessageboxcommandhandler

struct QuickAccessMessageBoxCommandHandler::Questions {
    // Who asked: the question's request number with the sender's type and user as the service
    // stamped them, so that only the asker withdraws its question.
    struct Asker {
        uint32_t request = 0;
        uint32_t type = 0;
        uint32_t user = 0;
        bool operator==(const Asker&) const = default;
        static Asker Of(const rdhelper::BCommand& command, uint32_t request)
        {
            return {request, command.GetParamU32(rdhelper::BCommand::ParamSenderProcessMask).value,
                    command.GetParamU32(rdhelper::BCommand::ParamSenderUserId).value};
        }
    };
    struct Open {
        std::shared_ptr<rdshared::IMessageBox> box;
        Asker asker;
    };

    std::mutex lock;
    std::map<const rdshared::IMessageBox*, Open> open;
    rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"QuickAccessMessageBoxCommandHandler"); }};

    // An open question holds its box until it answers: questions still open when the handler goes
    // are closed, answering as refused.
    ~Questions()
    {
        std::map<const rdshared::IMessageBox*, Open> closing;
        {
            std::lock_guard held(lock);
            closing.swap(open);
        }
        for (const auto& [key, question] : closing)
            if (question.box)
                question.box->Close();
    }

    bool Keep(const std::shared_ptr<rdshared::IMessageBox>& box, const Asker& asker)
    {
        std::lock_guard held(lock);
        if (open.size() >= size_t(kMaxOpenQuestions))
            return false;
        open.emplace(box.get(), Open{box, asker});
        return true;
    }
    // The box of that asker's question, no longer held; none when it has answered already.
    std::shared_ptr<rdshared::IMessageBox> Withdraw(const Asker& asker)
    {
        std::lock_guard held(lock);
        for (auto at = open.begin(); at != open.end(); ++at)
            if (at->second.asker == asker) {
                auto box = std::move(at->second.box);
                open.erase(at);
                return box;
            }
        return nullptr;
    }
    void Release(const rdshared::IMessageBox* box)
    {
        // The last reference goes outside the lock.
        std::shared_ptr<rdshared::IMessageBox> kept;
        std::lock_guard held(lock);
        if (const auto found = open.find(box); found != open.end()) {
            kept = std::move(found->second.box);
            open.erase(found);
        }
    }
};

QuickAccessMessageBoxCommandHandler::QuickAccessMessageBoxCommandHandler(
    std::weak_ptr<rdinterprocessbase::InterProcessBase> link, SignedInAccount signedInAccount, BoxFactory factory)
    : m_link(std::move(link)), m_signedInAccount(std::move(signedInAccount)), m_factory(std::move(factory)),
      m_questions(std::make_shared<Questions>())
{
    if (!m_factory)
        m_factory = quickaccessmessageboxcommandhandler::MakeIPCBox;
}

std::shared_ptr<QuickAccessMessageBoxCommandHandler> QuickAccessMessageBoxCommandHandler::Create(
    const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, SignedInAccount signedInAccount,
    BoxFactory factory)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<QuickAccessMessageBoxCommandHandler>(
        link, std::move(signedInAccount), std::move(factory));
    RegisterForCommands(handler, link);
    return handler;
}

bool QuickAccessMessageBoxCommandHandler::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    // The registration delivers class 1 only.
    if (command->GetType() != rdshared::AskForConfirmationServer::ControlQuickAccessMsgBox)
        return false;
    HandleControlQuickAccessMsgBox(*command);
    return true;
}

void QuickAccessMessageBoxCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    static const rdinterprocessbase::IpcCommandTable kTable = [] {
        rdinterprocessbase::IpcCommandTable built;
        built[rdhelper::BCommand::ClassIpcControl][kPriority].insert(
            rdshared::AskForConfirmationServer::ControlQuickAccessMsgBox);
        return built;
    }();
    for (const auto& [commandClass, levels] : kTable)
        for (const auto& [level, types] : levels)
            table[commandClass][level].insert(types.begin(), types.end());
}

int QuickAccessMessageBoxCommandHandler::OpenQuestions() const
{
    std::lock_guard held(m_questions->lock);
    return int(m_questions->open.size());
}

uint32_t QuickAccessMessageBoxCommandHandler::AnswerMask(const rdhelper::BCommand& question)
{
    // The asking login runs in a desktop process or, for meetings, in this GUI process: the
    // answer goes to whichever type the link stamped on the question.
    const uint32_t asker = question.GetParamU32(rdhelper::BCommand::ParamSenderProcessMask).value;
    return asker != 0 ? asker : kDefaultAnswerMask;
}

rdhelper::BCommand QuickAccessMessageBoxCommandHandler::MakeAnswer(const rdhelper::BCommand& question,
                                                                   uint32_t answer)
{
    rdhelper::BCommand reply(rdshared::AskForConfirmationServer::ControlQuickAccessMsgBox, rdhelper::BCommand::ClassIpcControl);
    reply.SetParamU32(rdhelper::BCommand::ParamAnsweredRequest,
                      question.GetParamU32(rdhelper::BCommand::ParamRequestId).value);
    reply.SetParamU32(rdshared::AskForConfirmationServer::ParamAnswer, answer);
    return reply;
}

void QuickAccessMessageBoxCommandHandler::SendAnswer(const rdhelper::BCommand& question, uint32_t answer) const
{
    const auto link = m_link.lock();
    if (!link)
        return;
    rdhelper::BCommand reply = MakeAnswer(question, answer);
    link->SendCommand(reply, AnswerMask(question), {}, 0, false);
}

bool QuickAccessMessageBoxCommandHandler::HandleControlQuickAccessMsgBox(const rdhelper::BCommand& question)
{
    namespace h = quickaccessmessageboxcommandhandler;
    if (question.GetType() != rdshared::AskForConfirmationServer::ControlQuickAccessMsgBox ||
        question.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassIpcControl ||
        question.HasParam(rdhelper::BCommand::ParamAnsweredRequest))
        return false;
    if (const auto withdrawn = question.GetParamU32(rdshared::AskForConfirmationServer::ParamWithdrawn);
        withdrawn.length == sizeof(uint32_t)) {
        // Closed outside the lock: the box may report from its close.
        if (const auto box = m_questions->Withdraw(Questions::Asker::Of(question, withdrawn.value)))
            box->Close();
        return true;
    }
    const uint32_t account = question.GetParamU32(rdshared::AskForConfirmationServer::ParamAccountId).value;
    const uint32_t signedIn = m_signedInAccount ? m_signedInAccount() : 0;
    if (account != 0 && account != signedIn) {
        SendAnswer(question, rdshared::AskForConfirmationServer::AnswerNone);
        return true;
    }
    rdhelper::BCommand serialised;
    const rdhelper::ByteArrayTuple bytes = question.GetParam(rdshared::AskForConfirmationServer::ParamConfig);
    if (bytes.empty() || serialised.TryDeserialize(bytes.begin(), int32_t(bytes.length)) == 0) {
        RD_LOG_LIMITED(m_questions->log, L"unreadable config", rdhelper::LogLevel::Error,
                       std::wstring(L"QuickAccessMessageBoxCommandHandler: question without a readable config"));
        SendAnswer(question, rdshared::AskForConfirmationServer::AnswerRefused);
        return true;
    }
    const auto config = rdshared::AskForConfirmationConfig::FromCommand(serialised);

    const std::shared_ptr<rdshared::IMessageBox> box = m_factory();
    if (!box) {
        SendAnswer(question, rdshared::AskForConfirmationServer::AnswerRefused);
        return true;
    }
    if (!m_questions->Keep(
            box, Questions::Asker::Of(question, question.GetParamU32(rdhelper::BCommand::ParamRequestId).value))) {
        RD_LOG_LIMITED(m_questions->log, L"refused, too many open", rdhelper::LogLevel::Warning,
                       boost::wformat(L"QuickAccessMessageBoxCommandHandler: question refused, %1% are open") %
                           kMaxOpenQuestions);
        SendAnswer(question, rdshared::AskForConfirmationServer::AnswerRefused);
        return true;
    }
    box->SetTitle(PartnerText(config.GetTitleText(), kMaxTitleLength));
    box->SetMessage(config.GetQuestionText());
    h::SetButton(*box, 0, kAcceptButtonKind);
    h::SetButton(*box, 1, kRefuseButtonKind);
    // A partner's connection causes the question: it waits, and no key that was meant for another
    // window answers it.
    box->SetFocusButton(rdshared::IMessageBox::NoButton);
    box->SetCancelButton(kCancelButtonIndex);
    box->SetIcon(kAccountPictureIcon);
    box->SetAccountId(config.GetAccountId());
    box->SetImageURL(config.GetPictureUrl());
    box->SetSound(int(config.GetSoundType()));
    box->SetReplacements({std::to_wstring(config.GetAccountId()), PartnerText(config.GetPartnerName(), kMaxNameLength)});
    // Unanswered, the box refuses by itself.
    box->SetDefaultTimeout(rdshared::IMessageBox::AlternateButton);
    const rdhelper::BCommand asked = question;
    const std::weak_ptr<rdinterprocessbase::InterProcessBase> link = m_link;
    const std::weak_ptr<Questions> questions = m_questions;
    const rdshared::IMessageBox* const shown = box.get();
    // The list keeps the box alive until it reports.
    box->ShowModalAsync([link, asked, questions, shown](rdshared::IMessageBox::MessageBoxButton button, bool) {
        const uint32_t answer = button == rdshared::IMessageBox::DefaultButton ? rdshared::AskForConfirmationServer::AnswerAccepted
                                                                              : rdshared::AskForConfirmationServer::AnswerRefused;
        if (const auto held = link.lock()) {
            rdhelper::BCommand reply = MakeAnswer(asked, answer);
            held->SendCommand(reply, AnswerMask(asked), {}, 0, false);
        }
        if (const auto open = questions.lock())
            open->Release(shown);
    });
    return true;
}

} // namespace rdgui
