#include "gui/shell/IpcMessageBoxCommandHandler.h"
#include "session/HelperFuncs.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/MessageBoxRequest.h"
#include "ipc/InterProcessBase.h"
#include "session/CIPCMessageBox.h"
#include "session/IMessageBox.h"

#include <boost/format.hpp>

#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::CIPCMessageBox;
using rdshared::IMessageBox;

// A requester's key texts reach the log cut to this length.
constexpr std::size_t kMaxLoggedMessageBoxKey = 128;

namespace ipcmessageboxcommandhandler {
namespace {

// The sender as the service stamped it; the service's own requests carry no stamp.
uint32_t RequesterOf(const BCommand& request)
{
    const auto sender = request.GetParamU32(InterProcessBase::ParamSenderType);
    return sender.length ? sender.value : InterProcessBase::ProcessTypeService;
}

} // namespace
} // namespace ipcmessageboxcommandhandler

using ipcmessageboxcommandhandler::RequesterOf;

struct IpcMessageBoxCommandHandler::State {
    std::weak_ptr<InterProcessBase> link;
    SenderCheck fromVerifiedLink;
    BoxFactory factory;
    mutable std::mutex lock;
    // The boxes that have not reported yet, kept alive here until they do, with their requester.
    std::map<const IMessageBox*, std::pair<std::shared_ptr<IMessageBox>, uint32_t>> open;
    rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"IpcMessageBoxCommandHandler"); }};

    // Server messages shown for a requester, by ticket, until their box reports.
    std::map<uint64_t, uint32_t> serverMessages;
    uint64_t nextTicket = 0;

    // Under the lock: whether the requester and all requesters together have a place left.
    bool HasPlaceFor(uint32_t requester) const
    {
        if (open.size() + serverMessages.size() >= size_t(kMaxOpenBoxes))
            return false;
        int ofRequester = 0;
        for (const auto& [shown, entry] : open)
            ofRequester += entry.second == requester;
        for (const auto& [ticket, owner] : serverMessages)
            ofRequester += owner == requester;
        return ofRequester < kMaxOpenBoxesPerRequester;
    }
    // False when the requester's or all places are taken.
    bool Keep(const std::shared_ptr<IMessageBox>& box, uint32_t requester)
    {
        std::lock_guard held(lock);
        if (!HasPlaceFor(requester))
            return false;
        open.emplace(box.get(), std::make_pair(box, requester));
        return true;
    }
    // A place for a server message; none when the requester's or all places are taken.
    std::optional<uint64_t> KeepServerMessage(uint32_t requester)
    {
        std::lock_guard held(lock);
        if (!HasPlaceFor(requester))
            return std::nullopt;
        serverMessages.emplace(++nextTicket, requester);
        return nextTicket;
    }
    void ReleaseServerMessage(uint64_t ticket)
    {
        std::lock_guard held(lock);
        serverMessages.erase(ticket);
    }
    // Frees the place once the message layer has nothing of the showing left open.
    static CMessageLayer::GoneCallback ReleaseWhenGone(const std::weak_ptr<State>& state, uint64_t ticket)
    {
        return [state, ticket] {
            if (const auto held = state.lock())
                held->ReleaseServerMessage(ticket);
        };
    }

    void Release(const IMessageBox* box)
    {
        // The last reference goes outside the lock.
        std::shared_ptr<IMessageBox> kept;
        std::lock_guard held(lock);
        if (const auto found = open.find(box); found != open.end()) {
            kept = std::move(found->second.first);
            open.erase(found);
        }
    }

    void Send(BCommand& command, uint32_t destination)
    {
        if (const auto held = link.lock())
            held->SendCommand(command, destination, {}, 0, false);
    }

    // The pressed button goes back to the requester, tied to its request number, when it asked for
    // an answer. Where the answer goes is the service's stamp of the sender, never the request's
    // own word: a process must not answer another's request in the interface's name.
    void OnMessageBoxResult(const BCommand& request, int32_t button)
    {
        const auto requestId = request.GetParamU32(BCommand::ParamRequestId);
        if (!requestId.length || request.GetParamU32(CIPCMessageBox::ParamAnswerProcessType).value == 0)
            return;
        const uint32_t destination = RequesterOf(request);
        BCommand answer(CIPCMessageBox::ResponseType, BCommand::ClassIpcControl);
        answer.SetParamU32(BCommand::ParamAnsweredRequest, requestId.value);
        answer.SetParamU32(CIPCMessageBox::ParamResponseBoxId, request.GetParamU32(CIPCMessageBox::ParamBoxId).value);
        answer.SetParamU32(CIPCMessageBox::ParamResponseButton, uint32_t(button));
        Send(answer, destination);
    }

    void OnMessageLayerResult(uint32_t requestId, uint32_t destination, uint32_t action, bool byTimer)
    {
        if (const auto boxes = MessageBoxHandlerInstance.Get())
            boxes->RemoveClosedMessageBoxes();
        BCommand answer(kControlMessageLayerMessageResponse, BCommand::ClassIpcControl);
        answer.SetParamU32(BCommand::ParamAnsweredRequest, requestId);
        answer.SetParamU32(kParamLayerAction, action);
        answer.SetParamBool(kParamLayerByTimer, byTimer);
        Send(answer, destination);
    }
};

std::shared_ptr<IpcMessageBoxCommandHandler> IpcMessageBoxCommandHandler::Create(const std::shared_ptr<InterProcessGUI>& link,
                                                                                BoxFactory factory)
{
    const std::weak_ptr<InterProcessGUI> weak = link;
    return Create(link, [weak](const BCommand& request) {
        // Any process of this session may ask, through the service, which stamps the sender's
        // verified type; what counts is that the link is the verified one.
        const auto held = weak.lock();
        return held && held->IsTrustedServiceCommand(BCommand(request.GetType(), BCommand::ClassIpcControl));
    }, std::move(factory));
}

std::shared_ptr<IpcMessageBoxCommandHandler>
IpcMessageBoxCommandHandler::Create(const std::shared_ptr<InterProcessBase>& link, SenderCheck fromVerifiedLink,
                                    BoxFactory factory)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<IpcMessageBoxCommandHandler>(
        link, std::move(fromVerifiedLink), std::move(factory));
    RegisterForCommands(handler, link);
    return handler;
}

IpcMessageBoxCommandHandler::IpcMessageBoxCommandHandler(const std::shared_ptr<InterProcessBase>& link,
                                                         SenderCheck fromVerifiedLink, BoxFactory factory)
    : m_state(std::make_shared<State>())
{
    m_state->link = link;
    m_state->fromVerifiedLink = std::move(fromVerifiedLink);
    m_state->factory = std::move(factory);
}

IpcMessageBoxCommandHandler::~IpcMessageBoxCommandHandler() = default;

bool IpcMessageBoxCommandHandler::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    const uint8_t commandClass = command->GetParamU8(BCommand::ParamCommandClass).value;
    const uint8_t type = command->GetType();
    if (commandClass == BCommand::ClassSessionControl)
        return type == kSessionClaimed20;
    if (commandClass != BCommand::ClassIpcControl)
        return false;
    switch (type) {
    case kControlClaimed9:
    case kControlClaimed69:
        return true;
    case kControlMessageBox:
    case kControlMessageLayerMessage:
        break;
    default:
        return false;
    }
    // Claimed either way: no fallback may show a box that came over an unverified link.
    if (!m_state->fromVerifiedLink || !m_state->fromVerifiedLink(*command))
        return true;
    if (type == kControlMessageBox)
        HandleControlMessageBox(*command);
    else
        HandleControlMessageLayerMessage(*command);
    return true;
}

void IpcMessageBoxCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassIpcControl][kPriority].insert(
        {kControlMessageBox, kControlClaimed9, kControlMessageLayerMessage, kControlClaimed69});
    table[BCommand::ClassSessionControl][kPriority].insert(kSessionClaimed20);
}

int IpcMessageBoxCommandHandler::OpenBoxes() const
{
    std::lock_guard held(m_state->lock);
    return int(m_state->open.size() + m_state->serverMessages.size());
}

void IpcMessageBoxCommandHandler::RefuseTooMany(const BCommand& request, uint32_t boxId, uint32_t requester)
{
    RD_LOG_LIMITED(m_state->log, L"dropped, too many open", rdhelper::LogLevel::Warning,
                   boost::wformat(L"IpcMessageBoxCommandHandler: message box %1% '%2%' of process type %3% "
                                  L"dropped, too many are open") %
                       boxId % rdclientbase::HelperFuncs::LogField(request.GetParamString(CIPCMessageBox::ParamMessageKey).value, kMaxLoggedMessageBoxKey) %
                       requester);
    // Answered as a box closed without a press, so that a waiting requester goes on.
    m_state->OnMessageBoxResult(request, IMessageBox::NoButton);
}

bool IpcMessageBoxCommandHandler::IsAllowedSuppressionKey(const std::wstring& key)
{
    const std::wstring prefix = kSuppressionKeyPrefix;
    return key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

void IpcMessageBoxCommandHandler::HandleControlMessageBox(const BCommand& request)
{
    const uint32_t requester = RequesterOf(request);
    if (const auto serverMessage = request.GetParamU32(MessageBoxRequest::kParamServerMessageId);
        serverMessage.length && serverMessage.value >= uint32_t(CMessageLayer::kFirstMessageId) &&
        serverMessage.value <= uint32_t(CMessageLayer::kLastMessageId)) {
        const std::optional<uint64_t> ticket = m_state->KeepServerMessage(requester);
        if (!ticket) {
            RefuseTooMany(request, serverMessage.value, requester);
            return;
        }
        const auto shown = CMessageLayer::ShowMessageFromID(int32_t(serverMessage.value), {}, {},
                                                            State::ReleaseWhenGone(m_state, *ticket));
        if (!CMessageLayer::IsUnhandledResult(shown))
            return;
    }

    const std::shared_ptr<CRDMessageBoxHandlerGUI> boxes = MessageBoxHandlerInstance.Get();
    if (request.GetParamBool(CIPCMessageBox::ParamCloseRequest).value) {
        if (boxes)
            boxes->CloseMessageBox(kOriginTag, request.GetParamU32(CIPCMessageBox::ParamBoxId).value);
        return;
    }

    std::wstring whyNot;
    const std::optional<MessageBoxRequest> read = MessageBoxRequest::Read(request, whyNot);
    if (!read) {
        // The requester is not left waiting: its box counts as answered with the default button.
        RD_LOG_LIMITED(m_state->log, L"refused, malformed", rdhelper::LogLevel::Error,
                       boost::wformat(L"IpcMessageBoxCommandHandler: message box request of process type %1% refused, "
                                      L"%2%") %
                           requester % whyNot);
        m_state->OnMessageBoxResult(request, IMessageBox::DefaultButton);
        return;
    }

    const std::shared_ptr<IMessageBox> box = m_state->factory ? m_state->factory() : nullptr;
    if (!box) {
        RD_LOG_LIMITED(m_state->log, L"no box", rdhelper::LogLevel::Warning,
                       boost::wformat(L"IpcMessageBoxCommandHandler: message box %1% not shown, the interface has no "
                                      L"boxes") %
                           read->id);
        m_state->OnMessageBoxResult(request, IMessageBox::NoButton);
        return;
    }
    box->SetCategory(kOriginTag);
    box->SetId(read->id);
    read->ApplyTo(*box);
    if (read->suppressionKey && !read->suppressionKey->empty()) {
        if (IsAllowedSuppressionKey(*read->suppressionKey))
            box->SetSuppressionSettingsKey(*read->suppressionKey);
        else
            RD_LOG_LIMITED(m_state->log, L"settings key refused", rdhelper::LogLevel::Warning,
                           boost::wformat(L"IpcMessageBoxCommandHandler: message box %1% shown without its check box, "
                                          L"settings key '%2%' is not under %3%") %
                               read->id % rdclientbase::HelperFuncs::LogField(*read->suppressionKey, kMaxLoggedMessageBoxKey) % kSuppressionKeyPrefix);
    }

    const std::wstring messageKey = request.GetParamString(CIPCMessageBox::ParamMessageKey).value;
    if (!m_state->Keep(box, requester)) {
        RefuseTooMany(request, read->id, requester);
        return;
    }
    RD_LOG_LIMITED(m_state->log, L"showing", rdhelper::LogLevel::Info,
                   boost::wformat(L"IpcMessageBoxCommandHandler: showing message box %1% '%2%'") % read->id %
                       rdclientbase::HelperFuncs::LogField(messageKey, kMaxLoggedMessageBoxKey));
    // The result frees the box's place and answers; the count-down flag is not passed on.
    const std::weak_ptr<State> state = m_state;
    const IMessageBox* const shown = box.get();
    IMessageBox::ResultCallback result = [state, request, shown](IMessageBox::MessageBoxButton button, bool) {
        if (const auto held = state.lock()) {
            held->OnMessageBoxResult(request, button);
            held->Release(shown);
        }
    };
    // Neither form blocks the link's thread: the window work goes to the main thread.
    if (read->modal)
        box->ShowModalAsync(std::move(result));
    else
        box->Show(std::move(result));
    if (boxes)
        boxes->AddMessageBox(box);
}

void IpcMessageBoxCommandHandler::HandleControlMessageLayerMessage(const BCommand& request)
{
    const uint32_t requestId = request.GetParamU32(BCommand::ParamRequestId).value;
    const uint32_t messageId = request.GetParamU32(kParamMessageId).value;
    const uint32_t destination = RequesterOf(request);
    // An ID the layer cannot hold is answered here, without a log line per request.
    if (messageId < uint32_t(CMessageLayer::kFirstMessageId) || messageId > uint32_t(CMessageLayer::kLastMessageId)) {
        m_state->OnMessageLayerResult(requestId, destination, kUnhandledLayerAction, false);
        return;
    }
    const std::optional<uint64_t> ticket = m_state->KeepServerMessage(destination);
    if (!ticket) {
        RD_LOG_LIMITED(m_state->log, L"dropped, too many open", rdhelper::LogLevel::Warning,
                       boost::wformat(L"IpcMessageBoxCommandHandler: server message %1% of process type %2% "
                                      L"dropped, too many are open") %
                           messageId % destination);
        m_state->OnMessageLayerResult(requestId, destination, kUnhandledLayerAction, false);
        return;
    }
    const std::weak_ptr<State> state = m_state;
    const auto shown = CMessageLayer::ShowMessageFromID(
        int32_t(messageId), {},
        [state, requestId, destination](rdhelper::CButtonPropertiesType::ButtonAction action, bool byTimer) {
            if (const auto held = state.lock())
                held->OnMessageLayerResult(requestId, destination, uint32_t(action), byTimer);
        },
        State::ReleaseWhenGone(m_state, *ticket));
    if (CMessageLayer::IsUnhandledResult(shown))
        m_state->OnMessageLayerResult(requestId, destination, kUnhandledLayerAction, false);
}

} // namespace rdgui
