#include "gui/shell/IpcMessageBoxCommandHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/LocalizedStrings.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/InterProcessBase.h"
#include "session/CIPCMessageBox.h"
#include "session/IMessageBox.h"
#include "ui/CMessageBoxImpl.h"

#include <boost/format.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace rdgui {

namespace {

using rdhelper::BCommand;
using rdshared::CIPCMessageBox;
using rdshared::IMessageBox;

// A literal text when present, else the translation of the key when that is present.
std::optional<std::wstring> TextOrKey(const BCommand& request, uint8_t textParam, uint8_t keyParam)
{
    if (const auto text = request.GetParamString(textParam); text.length)
        return text.value;
    if (const auto key = request.GetParamString(keyParam); key.length)
        return GetLocalizedWString(key.value);
    return std::nullopt;
}

// For the title and the message the key wins over the literal text.
std::wstring KeyOrText(const BCommand& request, uint8_t keyParam, uint8_t textParam)
{
    if (const auto key = request.GetParamString(keyParam); key.length)
        return GetLocalizedWString(key.value);
    return request.GetParamString(textParam).value;
}

} // namespace

struct IpcMessageBoxCommandHandler::State {
    std::weak_ptr<rdinterprocessbase::InterProcessBase> link;
    SenderCheck fromService;
    mutable std::mutex lock;
    // The boxes that have not reported yet, kept alive here until they do.
    std::map<const IMessageBox*, std::shared_ptr<IMessageBox>> open;
    rdhelper::LogRepeatLimiter refusedLog{[] { return std::wstring(L"IpcMessageBoxCommandHandler"); }};

    // False when all places are taken.
    bool Keep(const std::shared_ptr<IMessageBox>& box)
    {
        std::lock_guard held(lock);
        if (open.size() >= size_t(kMaxOpenBoxes))
            return false;
        open.emplace(box.get(), box);
        return true;
    }
    // Outside the lock: the last reference may go here.
    void Release(const IMessageBox* box)
    {
        std::shared_ptr<IMessageBox> kept;
        std::lock_guard held(lock);
        if (const auto found = open.find(box); found != open.end()) {
            kept = std::move(found->second);
            open.erase(found);
        }
    }

    // The pressed button goes to the process type the request named, tied to its request number.
    void Answer(const BCommand& request, IMessageBox::MessageBoxButton button)
    {
        const auto requestId = request.GetParamU32(BCommand::ParamRequestId);
        const uint32_t destination = request.GetParamU32(CIPCMessageBox::ParamAnswerProcessType).value;
        const auto held = link.lock();
        if (!requestId.length || destination == 0 || !held)
            return;
        BCommand answer(CIPCMessageBox::ResponseType, BCommand::ClassIpcControl);
        answer.SetParamU32(BCommand::ParamAnsweredRequest, requestId.value);
        answer.SetParamU32(CIPCMessageBox::ParamResponseBoxId, request.GetParamU32(CIPCMessageBox::ParamBoxId).value);
        answer.SetParamU32(CIPCMessageBox::ParamResponseButton, uint32_t(int32_t(button)));
        held->SendCommand(answer, destination, {}, 0, false);
    }
};

std::shared_ptr<IpcMessageBoxCommandHandler> IpcMessageBoxCommandHandler::Create(const std::shared_ptr<InterProcessGUI>& link)
{
    const std::weak_ptr<InterProcessGUI> weak = link;
    return Create(link, [weak](const BCommand& request) {
        const auto held = weak.lock();
        return held && held->IsTrustedServiceCommand(request);
    });
}

std::shared_ptr<IpcMessageBoxCommandHandler>
IpcMessageBoxCommandHandler::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
                                    SenderCheck fromService)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcMessageBoxCommandHandler>(link, std::move(fromService));
    RegisterForCommands(handler, link);
    return handler;
}

IpcMessageBoxCommandHandler::IpcMessageBoxCommandHandler(
    const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, SenderCheck fromService)
    : m_state(std::make_shared<State>())
{
    m_state->link = link;
    m_state->fromService = std::move(fromService);
}

IpcMessageBoxCommandHandler::~IpcMessageBoxCommandHandler() = default;

bool IpcMessageBoxCommandHandler::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    if (command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassIpcControl ||
        command->GetType() != kControlMessageBox)
        return false;
    // Claimed either way: no fallback may show another process's box.
    if (m_state->fromService && m_state->fromService(*command))
        HandleControlMessageBox(*command);
    return true;
}

void IpcMessageBoxCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassIpcControl][kPriority].insert(kControlMessageBox);
}

void IpcMessageBoxCommandHandler::Dropped(uint32_t id, const std::wstring& messageKey)
{
    RD_LOG_LIMITED(m_state->refusedLog, L"dropped, too many open", rdhelper::LogLevel::Warning,
                   boost::wformat(L"IpcMessageBoxCommandHandler: message box %1% '%2%' dropped, %3% are open") % id %
                       messageKey % kMaxOpenBoxes);
}

int IpcMessageBoxCommandHandler::OpenBoxes() const
{
    std::lock_guard held(m_state->lock);
    return int(m_state->open.size());
}

void IpcMessageBoxCommandHandler::HandleControlMessageBox(const BCommand& request)
{
    const uint32_t id = request.GetParamU32(CIPCMessageBox::ParamBoxId).value;
    const std::shared_ptr<CRDMessageBoxHandlerGUI> boxes = MessageBoxHandlerInstance.Get();
    if (request.GetParamBool(CIPCMessageBox::ParamCloseRequest).value) {
        if (boxes)
            boxes->CloseMessageBox(kOriginTag, id);
        return;
    }
    const std::wstring messageKey = request.GetParamString(CIPCMessageBox::ParamMessageKey).value;
    if (OpenBoxes() >= kMaxOpenBoxes) {
        Dropped(id, messageKey);
        return;
    }

    const std::wstring title = KeyOrText(request, CIPCMessageBox::ParamTitleKey, CIPCMessageBox::ParamTitle);
    const std::wstring message = KeyOrText(request, CIPCMessageBox::ParamMessageKey, CIPCMessageBox::ParamMessage);
    CMessageBoxImpl made(title, message, std::wstring());
    const std::shared_ptr<IMessageBox> box = made.GetBox();
    if (!box)
        return;
    box->SetCategory(kOriginTag);
    box->SetId(id);
    if (const auto replacements = request.GetParamVectorOfString(CIPCMessageBox::ParamReplacements); replacements.length)
        box->SetReplacements(replacements.value);
    // Every box has at least its default button; the others only when described.
    for (int index = 0; index < IMessageBox::kButtonCount; ++index) {
        std::optional<std::wstring> caption = TextOrKey(request, uint8_t(CIPCMessageBox::ParamButtonTitle0 + index),
                                                        uint8_t(CIPCMessageBox::ParamButtonKey0 + index));
        if (!caption && index == IMessageBox::DefaultButton)
            caption = GetLocalizedWString(L"IDS_OK");
        if (caption)
            box->SetButton(index, *caption, {}, 0);
    }
    if (const uint32_t seconds = request.GetParamU32(CIPCMessageBox::ParamTimerSeconds).value; seconds != 0)
        box->SetTimer(seconds, IMessageBox::MessageBoxButton(
                                   int32_t(request.GetParamU32(CIPCMessageBox::ParamTimerButton).value)));
    if (const auto focus = request.GetParamU32(CIPCMessageBox::ParamFocusButton); focus.length)
        box->SetFocusButton(int(int32_t(focus.value)));
    if (const auto cancel = request.GetParamU32(CIPCMessageBox::ParamCancelButton); cancel.length)
        box->SetCancelButton(int(int32_t(cancel.value)));
    if (const auto icon = request.GetParamU32(CIPCMessageBox::ParamIcon); icon.length)
        box->SetIcon(int(int32_t(icon.value)));
    if (const auto account = request.GetParamU32(CIPCMessageBox::ParamAccountId); account.length)
        box->SetAccountId(account.value);
    if (const auto image = request.GetParamByteString(CIPCMessageBox::ParamImageURL); image.length)
        box->SetImageURL(image.value);
    if (const auto key = request.GetParamString(CIPCMessageBox::ParamSuppressionKey); key.length)
        box->SetSuppressionSettingsKey(key.value);
    if (const auto check = request.GetParamString(CIPCMessageBox::ParamSuppressionTitle); check.length)
        box->SetSuppressionButton(check.value, request.GetParamBool(CIPCMessageBox::ParamSuppressionState).value);
    if (const auto blocked = request.GetParamBool(CIPCMessageBox::ParamBlockRemoteInput); blocked.length)
        box->SetBlockedForRemoteInput(blocked.value);

    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"IpcMessageBoxCommandHandler: showing message box %1% '%2%'") % id % messageKey);
    // Another thread may have taken the last place meanwhile.
    if (!m_state->Keep(box)) {
        Dropped(id, messageKey);
        return;
    }
    // The result frees the box's place and answers.
    const std::weak_ptr<State> state = m_state;
    const IMessageBox* const shown = box.get();
    IMessageBox::ResultCallback result = [state, request, shown](IMessageBox::MessageBoxButton button, bool) {
        if (const auto held = state.lock()) {
            held->Answer(request, button);
            held->Release(shown);
        }
    };
    // Neither form blocks the link's thread: the window work goes to the main thread.
    if (request.GetParamBool(CIPCMessageBox::ParamModal).value)
        box->ShowModalAsync(std::move(result));
    else
        made.Show(std::move(result));
    if (boxes)
        boxes->AddMessageBox(box);
}

} // namespace rdgui
