// A GUI-side process with the contacts list: it links to the network side as the GUI, holds the
// list root and the buddy command receiver (their commands on a main thread of its own), stands
// as the account session it is given (no sign-in), and records the tree and every event of the
// list. It takes commands on its standard input, one a line (a regular file is read as it grows):
//   tree                                         the tree, between "tree begin" and "tree end"
//   list                                         asks for the list
//   rename BUDDY NAME...                         renames a buddy
//   add-computer HALVORN GROUP PASSWORD NOTE ALIAS...   adds a computer to the group
//   session S HEX                                stands as another session of the account from now on
//   quit
// Lines in the record file:
//   initialised | failed | disconnected
//   sent list|rename|add number=<N>              (0: nothing was sent)
//   event <name> [details]                       (each event of the list; an answer as
//                                                 "event AccountResponse number=N error=E text=T")
//   box title=<T> message=<M>                    (each message box shown)
//   group id=<G> name=<N>
//   computer id=<B> group=<G> halvorn=<H> alias=<A> password=<P> note=<N> state=<S>
//   contact id=<B> group=<G> account=<A> alias=<A> state=<S>
//   machine contact=<B> halvorn=<H> session=<S> state=<S>
//   buddy_gui --port P --record PATH --account ID --session S --token HEX [--flags F]
//             [--password TEXT --account-key HEX] [--type T]
// With --password and --account-key (the account key as the password wraps it) the list's group
// keys are imported and its protected fields deciphered. Exit status: 0 at quit, SIGTERM or the
// link's end, 3 the link did not initialise, 2 bad arguments.
#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListMachine.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IpcBuddyCommandHandler.h"
#include "ipc/CIOService.h"
#include "settings/UserSettingsKeys.h"
#include "support/HexBytes.h"
#include "support/RecordingMessageBox.h"
#include "support/SessionRequestLink.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using rdgui::CBListItem;
using rdgui::CBListRoot;
using rdgui::CBuddyClientReceive;
using rdgui::CBuddyClientSend;
using rdhelper::BCommand;

std::mutex g_RecordLock;
std::string g_Record;

void Append(const std::string& line)
{
    std::lock_guard held(g_RecordLock);
    if (std::FILE* file = std::fopen(g_Record.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::string Utf8(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }

// The GUI end of the link; buddy commands go to the list's handler.
class BuddyLink : public rdtest::SessionRequestLink {
public:
    BuddyLink() : SessionRequestLink(ProcessTypeGUI) {}

    void SetHandler(std::shared_ptr<rdgui::IpcBuddyCommandHandler> handler)
    {
        std::lock_guard held(m_Lock);
        m_Handler = std::move(handler);
    }
    bool FromService(const BCommand& command) const { return IsFromService(command); }

protected:
    void ProcessBuddyCommand(const std::shared_ptr<BCommand>& command) override
    {
        std::shared_ptr<rdgui::IpcBuddyCommandHandler> handler;
        {
            std::lock_guard held(m_Lock);
            handler = m_Handler;
        }
        if (handler)
            handler->HandleCommand(command);
    }

private:
    std::mutex m_Lock;
    std::shared_ptr<rdgui::IpcBuddyCommandHandler> m_Handler;
};

const std::map<CBuddyClientReceive::eCmd, const char*>& EventNames()
{
    using C = CBuddyClientReceive;
    static const std::map<C::eCmd, const char*> names = {
        {C::eInsertBuddy, "InsertBuddy"},       {C::eInsertGroup, "InsertGroup"},
        {C::eAddMachine, "AddMachine"},         {C::eRemoveMachine, "RemoveMachine"},
        {C::eClear, "Clear"},                   {C::eState, "State"},
        {C::eAccountResponse, "AccountResponse"}, {C::eRemoveBuddy, "RemoveBuddy"},
        {C::eRemoveGroup, "RemoveGroup"},       {C::eMoveBuddy, "MoveBuddy"},
        {C::eRename, "Rename"},                 {C::eChangeProperties, "ChangeProperties"},
        {C::eMachineState, "MachineState"},     {C::eAccountProperty, "AccountProperty"},
        {C::eWaitForResponse, "WaitForResponse"}, {C::eBlockRefresh, "BlockRefresh"},
        {C::eSelectLastBuddy, "SelectLastBuddy"}, {C::eRefreshMRU, "RefreshMRU"},
        {C::eContactDeleted, "ContactDeleted"}, {C::eComputerDeleted, "ComputerDeleted"},
    };
    return names;
}

std::string EventLine(CBuddyClientReceive::eCmd event, void* payload)
{
    using C = CBuddyClientReceive;
    const auto name = EventNames().find(event);
    std::string line = "event " + (name == EventNames().end() ? std::to_string(int(event)) : std::string(name->second));
    if (!payload)
        return line;
    switch (event) {
    case C::eInsertBuddy: {
        const auto& record = *static_cast<const rdgui::tBuddyRecord*>(payload);
        return line + " id=" + std::to_string(record.BuddyId) + " alias=" + Utf8(record.BuddyAlias);
    }
    case C::eInsertGroup:
    case C::eRemoveBuddy:
    case C::eRemoveGroup:
    case C::eSelectLastBuddy:
        return line + " id=" + std::to_string(*static_cast<const uint32_t*>(payload));
    case C::eAddMachine:
        return line + " halvorn=" + std::to_string(static_cast<const rdgui::tMachineRecord*>(payload)->HalvornId);
    case C::eAccountResponse: {
        const auto& response = *static_cast<const rdbuddytypes::BuddyResponse*>(payload);
        return line + " number=" + std::to_string(response.requestId) + " error=" + std::to_string(response.errorId) +
               " text=" + Utf8(response.errorText);
    }
    case C::eRename: {
        const auto& record = *static_cast<const CBListRoot::RenameRecord*>(payload);
        return line + " id=" + std::to_string(record.id) + " name=" + Utf8(record.name);
    }
    case C::eWaitForResponse:
    case C::eBlockRefresh:
        return line + " " + (*static_cast<const bool*>(payload) ? "true" : "false");
    default:
        return line;
    }
}

// Message boxes are recorded as they are shown; none waits for an answer.
class RecordedBox : public rdtest::RecordingMessageBox {
public:
    RecordedBox() : RecordingMessageBox(0, 0) {}
    void SetTitle(const std::wstring& title) override { m_title = title; }
    void SetTitle(const rdshared::TextKey& key) override { m_title = key.name; }
    void SetMessage(const std::wstring& message) override { m_message = message; }
    void SetMessage(const rdshared::TextKey& key) override { m_message = key.name; }
    void Show() override
    {
        Append("box title=" + Utf8(m_title) + " message=" + Utf8(m_message));
        SetState(false, true);
    }

private:
    std::wstring m_title;
    std::wstring m_message;
};

class RecordedDialogs : public rdgui::IDialogViews {
public:
    std::shared_ptr<rdshared::IMessageBox> CreateMessageBox() override { return std::make_shared<RecordedBox>(); }
    std::optional<std::wstring> RunSavePanel(const std::wstring&, const std::wstring&,
                                             const std::vector<std::wstring>&) override
    {
        return std::nullopt;
    }
};

std::string State(int32_t state) { return std::to_string(state); }

void RecordTree(const CBListRoot& root)
{
    Append("tree begin");
    for (uint32_t g = 0; g < root.GetChildCount(); ++g) {
        const std::shared_ptr<CBListItem> group = root.GetChild(g);
        if (!group)
            continue;
        const std::string groupId = std::to_string(group->GetID());
        Append("group id=" + groupId + " name=" + Utf8(group->GetName()));
        for (uint32_t b = 0; b < group->GetChildCount(); ++b) {
            const std::shared_ptr<CBListItem> buddy = group->GetChild(b);
            const std::string id = buddy ? std::to_string(buddy->GetID()) : std::string();
            if (const auto computer = std::dynamic_pointer_cast<rdgui::BListComputer>(buddy)) {
                Append("computer id=" + id + " group=" + groupId + " halvorn=" + std::to_string(computer->GetHalvornID()) +
                       " alias=" + Utf8(computer->GetName()) +
                       " password=" + Utf8(root.DecryptString(computer->GetPassword(), group->GetID())) +
                       " note=" + Utf8(computer->GetNote()) + " state=" + State(computer->GetOnlineState()));
            } else if (const auto contact = std::dynamic_pointer_cast<rdgui::BListContact>(buddy)) {
                Append("contact id=" + id + " group=" + groupId + " account=" + std::to_string(contact->GetAccountID()) +
                       " alias=" + Utf8(contact->GetName()) + " state=" + State(contact->GetOnlineState()));
                for (const std::shared_ptr<CBListItem>& item : contact->GetMachines())
                    if (const auto machine = std::dynamic_pointer_cast<rdgui::CBListMachine>(item))
                        Append("machine contact=" + id + " halvorn=" + std::to_string(machine->GetHalvornID()) +
                               " session=" + std::to_string(machine->GetSessionID()) +
                               " state=" + State(machine->GetOnlineState()));
            }
        }
    }
    Append("tree end");
}

// The rest of the line.
std::string Rest(std::istringstream& in)
{
    std::string rest;
    std::getline(in >> std::ws, rest);
    return rest;
}

// On the main thread; false at quit.
bool RunCommand(const std::string& line, CBListRoot& root)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "quit")
        return false;
    if (word == "tree") {
        RecordTree(root);
    } else if (word == "list") {
        Append("sent list number=" + std::to_string(CBuddyClientSend::RequestBuddyList()));
    } else if (word == "rename") {
        uint32_t buddy = 0;
        in >> buddy;
        const uint32_t number = CBuddyClientSend::RequestRenameBuddy(buddy, rdhelper::Utf8ToWString(Rest(in)));
        Append("sent rename number=" + std::to_string(number));
    } else if (word == "add-computer") {
        uint32_t halvorn = 0;
        uint32_t group = 0;
        std::string password;
        std::string note;
        in >> halvorn >> group >> password >> note;
        CBuddyClientSend::BuddyAddData data;
        data.password = rdhelper::Utf8ToWString(password);
        data.note = rdhelper::Utf8ToWString(note);
        const uint32_t number = CBuddyClientSend::RequestAddBuddy(halvorn, L"", 0, rdhelper::Utf8ToWString(Rest(in)),
                                                                  L"", group, data, false);
        Append("sent add number=" + std::to_string(number));
    } else if (word == "session") {
        uint32_t session = 0;
        std::string token;
        in >> session >> token;
        rdbuddytypes::tAccountProperties account = root.GetAccountData();
        account.sessionId = session;
        account.commandToken = rdtest::TupleFromHex(token);
        root.SetAccountData(account);
        Append("session " + std::to_string(session));
    } else if (!word.empty()) {
        Append("unknown command " + word);
    }
    return true;
}

// Lines of the standard input, handed on as they come; a regular file is followed as it grows,
// until quit or the stop.
void ReadCommands(const std::shared_ptr<rdgui::MainThreadLoop>& loop, const std::shared_ptr<CBListRoot>& root,
                  const std::atomic<bool>& stop)
{
    struct stat info {};
    const bool followFile = fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode);
    std::string pending;
    char buffer[4096];
    while (!stop) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 || (n == 0 && !followFile))
            break;
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        pending.append(buffer, std::size_t(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // The loop outlives the posted work: it holds none of its own.
            loop->Post([main = loop.get(), root, line] {
                if (!RunCommand(line, *root))
                    main->Quit();
            });
        }
    }
}

struct Options {
    uint16_t port = 0;
    uint32_t account = 0;
    uint32_t session = 0;
    uint32_t flags = 0;
    std::string token;
    std::string password;
    std::string accountKey;
};

std::shared_ptr<CBListRoot> MakeRoot(const Options& options)
{
    auto root = std::make_shared<CBListRoot>();
    rdbuddytypes::tAccountProperties account;
    account.accountId = options.account;
    account.sessionId = options.session;
    account.accountFlags = options.flags;
    account.accountName = L"account " + std::to_wstring(options.account);
    account.commandToken = rdtest::TupleFromHex(options.token);
    root->SetAccountData(account);
    if (!options.password.empty()) {
        auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(rdhelper::Utf8ToWString(options.password));
        const rdhelper::ByteArrayTuple key = rdtest::TupleFromHex(options.accountKey);
        encryption->SetAccountKey(rdhelper::ByteBuffer(key.data.get(), key.length));
        root->SetEncryption(std::move(encryption));
    }
    return root;
}

int Run(const Options& options)
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    // The session stands for a signed-in account: a lost answer asks for the list again.
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, true, false, rdhelper::ChangedByLogic);
    const std::shared_ptr<CBListRoot> root = MakeRoot(options);
    rdgui::ListRootInstance.Set(root);
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    rdgui::IDialogViews::Register(std::make_shared<RecordedDialogs>());
    boost::signals2::scoped_connection events = rdgui::s_BuddyCommandReceived.connect(
        [](CBuddyClientReceive::eCmd event, void* payload) { Append(EventLine(event, payload)); });

    auto link = std::make_shared<BuddyLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    link->ProcessQueuedCommands(true);
    const std::weak_ptr<BuddyLink> weak = link;
    link->SetHandler(rdgui::IpcBuddyCommandHandler::Create(
        link,
        [weak](const BCommand& command) {
            const auto held = weak.lock();
            return held && held->FromService(command);
        },
        root));
    if (!link->StartCommunication(options.port, false)) {
        Append("failed");
        return 3;
    }
    CBuddyClientReceive::Initialize();
    Append("initialised");

    std::atomic<bool> stopping{false};
    std::thread commands([&] { ReadCommands(loop, root, stopping); });
    // The end of the link or SIGTERM ends the loop.
    std::thread watch([&] {
        const timespec tick{0, 50 * 1000 * 1000};
        while (!stopping && !link->Lost())
            if (sigtimedwait(&stop, nullptr, &tick) > 0)
                break;
        if (link->Lost())
            Append("disconnected");
        loop->Post([main = loop.get()] { main->Quit(); });
    });
    loop->Run();
    stopping = true;
    watch.join();
    commands.join();

    CBuddyClientReceive::Shutdown();
    CBuddyClientReceive::ResetPendingChanges();
    link->SetHandler(nullptr);
    link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
    rdgui::CMainThreadCall::SetLoop(nullptr);
    rdgui::IDialogViews::Register(nullptr);
    rdshared::InterProcessSharedInstance.Reset();
    rdgui::ListRootInstance.Reset();
    root->ClearList();
    rdshared::UserSettingsInstance.Reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values[argv[i]] = argv[i + 1];
    for (const char* required : {"--port", "--record", "--account", "--session", "--token"})
        if (!values.count(required))
            return 2;
    Options options;
    try {
        options.port = uint16_t(std::stoul(values.at("--port")));
        options.account = uint32_t(std::stoul(values.at("--account")));
        options.session = uint32_t(std::stoul(values.at("--session")));
        options.flags = values.count("--flags") ? uint32_t(std::stoul(values.at("--flags"))) : 0;
    } catch (const std::exception&) {
        return 2;
    }
    options.token = values.at("--token");
    options.password = values.count("--password") ? values.at("--password") : std::string();
    options.accountKey = values.count("--account-key") ? values.at("--account-key") : std::string();
    g_Record = values.at("--record");
    const int status = Run(options);
    rdhelper::CIOService::DestroyOnce();
    return status;
}
