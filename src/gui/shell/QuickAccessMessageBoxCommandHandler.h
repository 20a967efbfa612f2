// The GUI's side of the quick-access question (IPC control type 26): when the question is for any
// account or for the one signed in here, it shows the confirmation box the question describes and
// answers 1 (accepted) or 2; a question for another account is answered 0 at once. The answer goes
// back to the process type that asked. An asker that stops waiting withdraws its question, and
// the box closes. The start-up makes one with Create, which registers it with the GUI's link.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdshared {
class IMessageBox;
}

namespace rdgui {

class QuickAccessMessageBoxCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    static constexpr int32_t kPriority = 4;
    // Box settings of the question.
    static constexpr int kAcceptButtonKind = 3;
    static constexpr int kRefuseButtonKind = 2;
    static constexpr int kCancelButtonIndex = 1;
    static constexpr int kAccountPictureIcon = 4;
    // Where the answer goes when the question does not say who asked.
    static constexpr uint32_t kDefaultAnswerMask = 4;
    // Questions open at once; a further one is refused at once.
    static constexpr int kMaxOpenQuestions = 16;
    // The title and the partner's name come from the partner's connection: cleaned and cut.
    static constexpr std::size_t kMaxTitleLength = 128;
    static constexpr std::size_t kMaxNameLength = 60;

    using SignedInAccount = std::function<uint32_t()>;
    using BoxFactory = std::function<std::shared_ptr<rdshared::IMessageBox>()>;

    // Without a factory the boxes are IPC boxes, which the GUI process shows itself.
    QuickAccessMessageBoxCommandHandler(std::weak_ptr<rdinterprocessbase::InterProcessBase> link,
                                        SignedInAccount signedInAccount, BoxFactory factory = {});

    // A new handler registered (weakly) with the link for control type 26; the caller keeps it.
    static std::shared_ptr<QuickAccessMessageBoxCommandHandler>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, SignedInAccount signedInAccount,
           BoxFactory factory = {});

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    // False for a command that is not the question. Returns before the user answers.
    bool HandleControlQuickAccessMsgBox(const rdhelper::BCommand& question);

    // The answer to the question, addressed by its request number.
    static rdhelper::BCommand MakeAnswer(const rdhelper::BCommand& question, uint32_t answer);
    // The process types the answer goes to.
    static uint32_t AnswerMask(const rdhelper::BCommand& question);

    // Questions whose box has not reported yet.
    int OpenQuestions() const;

    struct Questions;

private:
    void SendAnswer(const rdhelper::BCommand& question, uint32_t answer) const;

    std::weak_ptr<rdinterprocessbase::InterProcessBase> m_link;
    SignedInAccount m_signedInAccount;
    BoxFactory m_factory;
    // The boxes of open questions, held until they report.
    std::shared_ptr<Questions> m_questions;
};

} // namespace rdgui
