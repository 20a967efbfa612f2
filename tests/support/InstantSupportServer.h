// An account server for the instant-support tests, played against the requests the program hands
// its IPC link: each request is answered as the script says, in the order it was sent, through the
// program's own receive side.
#pragma once

#include "core/BCommand.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/CProcessBuddyCOV.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

struct InstantSupportScript {
    // The group of the name: its ID (0 = none), and whether its key comes with it.
    uint32_t groupId = 30;
    bool groupKey = true;
    uint32_t groupInfoError = 0;
    // The group the server makes on request; answered only when set.
    std::optional<uint32_t> addedGroupId = 31;
    // The queried session: error, state and whether its expiry lies in the past.
    uint32_t queryError = 0;
    uint8_t queryState = 1;
    bool queryExpired = false;
    std::optional<int32_t> queryNumber; // else the number asked for
    std::wstring queryName = L"Server name";
    std::wstring queryDescription = L"Server text";
    // The created session.
    uint32_t createError = 0;
    uint32_t createNumber = 5551234;
    std::wstring createErrorText;
    // Silent requests of these types stay unanswered.
    std::vector<uint8_t> silent;
};

class InstantSupportServerTest : public testing::Test {
protected:
    using BCommand = rdhelper::BCommand;
    using Send = rdgui::CBuddyClientSend;

    InstantSupportServerTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        rdgui::CMainThreadCall::SetLoop(loop);
        link->Initialise();
        server->SetAccountKey(keys.accountKeyByPassword);
        FreshRoot();
    }

    // A list of the signed-in account 4711 without groups, able to import group keys.
    void FreshRoot()
    {
        root = std::make_shared<rdgui::CBListRoot>();
        rdgui::ListRootInstance.Set(root);
        root->SetLoggedInAccount(4711, 0, 0, L"account");
        auto client = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
        client->SetAccountKey(keys.accountKeyByPassword);
        root->SetEncryption(client);
    }
    ~InstantSupportServerTest() override
    {
        rdgui::CBuddyClientReceive::ResetPendingChanges();
        rdgui::CProcessBuddyCOV::Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void SetSetting(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }

    // The account requests sent so far, by type.
    std::vector<uint8_t> Types() const
    {
        std::vector<uint8_t> types;
        for (const auto& sent : link->sent)
            if (sent.command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassAccount)
                types.push_back(sent.command.GetType());
        return types;
    }
    std::vector<BCommand> SentOfType(uint8_t type, uint8_t commandClass = BCommand::ClassAccount) const
    {
        std::vector<BCommand> found;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == type &&
                sent.command.GetParamU8(BCommand::ParamCommandClass).value == commandClass)
                found.push_back(sent.command);
        return found;
    }

    static std::shared_ptr<BCommand> Answer(const BCommand& request, uint32_t errorId, const std::wstring& text = {})
    {
        auto answer = std::make_shared<BCommand>(1, BCommand::ClassAccount);
        answer->SetParamU32(1, request.GetParamU32(BCommand::ParamRequestId).value);
        answer->SetParamU32(2, errorId);
        if (!text.empty())
            answer->SetParamString(14, text);
        return answer;
    }

    // Answers every account request not answered yet, and those its answers make, until none is left.
    void Serve(const InstantSupportScript& script)
    {
        while (served < link->sent.size()) {
            const BCommand request = link->sent[served++].command;
            if (request.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassAccount)
                continue;
            const uint8_t type = request.GetType();
            if (std::find(script.silent.begin(), script.silent.end(), type) != script.silent.end())
                continue;
            std::shared_ptr<BCommand> answer;
            switch (type) {
            case Send::kTypeGroupInfoForGroupName:
                answer = Answer(request, script.groupInfoError);
                if (script.groupInfoError == 0) {
                    answer->SetParamU32(200, script.groupId);
                    if (script.groupId != 0 && script.groupKey) {
                        const rdhelper::ByteBuffer key = server->CreateGroupKey(script.groupId);
                        answer->SetParamBuffer(201, rdhelper::ByteArrayTuple(key.GetLength(), key.GetData()));
                    }
                }
                break;
            case Send::kTypeSetGroupKey:
                answer = Answer(request, 1);
                break;
            case Send::kTypeAddGroup:
                if (!script.addedGroupId)
                    continue;
                answer = Answer(request, 0);
                answer->SetParamU32(17, *script.addedGroupId);
                answer->SetParamString(10, request.GetParamString(10).value);
                break;
            case Send::kTypeQueryInstantSupport:
                answer = Answer(request, script.queryError);
                if (script.queryError == 0) {
                    answer->SetParamU32(200, uint32_t(script.queryNumber.value_or(
                                                 int32_t(request.GetParamU32(200).value))));
                    answer->SetParamU8(223, script.queryState);
                    answer->SetParamString(204, script.queryName);
                    answer->SetParamString(206, script.queryDescription);
                    if (script.queryExpired)
                        answer->SetParamString(225, L"20000101T000000");
                }
                break;
            case Send::kTypeCreateInstantSupport:
                answer = Answer(request, script.createError, script.createErrorText);
                answer->SetParamU32(200, script.createNumber);
                break;
            case Send::kTypeModifyInstantSupport:
                answer = Answer(request, 0);
                break;
            default:
                continue;
            }
            rdgui::CBuddyClientReceive::ProcessCommand(answer);
        }
    }

    // Lines containing the text, of those written after the first `from` lines.
    int Logged(const std::string& text, std::size_t from = 0)
    {
        const std::vector<std::string> lines = log.Lines();
        return from >= lines.size() ? 0
                                    : CountContaining(std::vector<std::string>(lines.begin() + long(from), lines.end()), text);
    }
    std::size_t LogSize() { return log.Lines().size(); }

    ScopedConfigFolders folders;
    LogCapture log{0};
    ScopedDialogViews dialogs;
    std::shared_ptr<TestUserSettings> settings = std::make_shared<TestUserSettings>();
    struct Link : FakeInterProcess {
        void Initialise() { SetState(Initialized); }
    };
    std::shared_ptr<Link> link = std::make_shared<Link>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    const rdencrypt::BuddyDataEncryption::AccountKeys keys =
        rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
    std::shared_ptr<rdencrypt::BuddyDataEncryption> server =
        std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
    std::size_t served = 0;
};

} // namespace rdtest
