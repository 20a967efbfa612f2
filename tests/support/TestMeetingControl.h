// A meeting control for tests: the base class with the base participant routers, plain
// prioritised commands and the given cache factories, a connection text per sender that the test
// sets, and its tables open to inspection. Made with Make, owned through a shared pointer.
#pragma once

#include "network/IRemoteSender.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdtest {

class TestMeetingControl : public rdasiolib::CMeetingControl {
public:
    using CMeetingControl::m_HighestStreamId;
    using CMeetingControl::m_ParticipantLock;
    using CMeetingControl::m_Participants;
    using CMeetingControl::m_Streams;

    static std::shared_ptr<TestMeetingControl>
    Make(std::shared_ptr<rdasiolib::IStreamWriterFactory> writers = {},
         std::shared_ptr<rdasiolib::IStreamReaderFactory> readers = {}, uint32_t sessionNumber = 7,
         std::shared_ptr<rdasiolib::IParticipantRouterFactory> routers =
             std::make_shared<rdasiolib::ParticipantRouterFactory>(),
         std::shared_ptr<rdasiolib::CPriorizedCommandFactory> commands =
             std::make_shared<rdasiolib::CPriorizedCommandFactory>())
    {
        auto control = std::make_shared<TestMeetingControl>(sessionNumber, std::move(writers), std::move(readers),
                                                            std::move(routers), std::move(commands));
        control->SetPseudoRouted(true);
        return control;
    }

    TestMeetingControl(uint32_t sessionNumber, std::shared_ptr<rdasiolib::IStreamWriterFactory> writers,
                       std::shared_ptr<rdasiolib::IStreamReaderFactory> readers,
                       std::shared_ptr<rdasiolib::IParticipantRouterFactory> routers,
                       std::shared_ptr<rdasiolib::CPriorizedCommandFactory> commands)
        : CMeetingControl(0, sessionNumber, std::move(writers), std::move(readers), std::move(routers),
                          std::move(commands), 1)
    {
    }

    std::wstring GetConnectionDescription(const SenderPtr& sender) override
    {
        std::lock_guard<std::mutex> lock(m_TextLock);
        const auto found = m_Texts.find(sender.get());
        return found == m_Texts.end() ? std::wstring() : found->second;
    }

    void SetConnectionText(const SenderPtr& sender, std::wstring text)
    {
        std::lock_guard<std::mutex> lock(m_TextLock);
        m_Texts[sender.get()] = std::move(text);
    }

    // Puts a participant straight into the table, bypassing the join command.
    RouterPtr Insert(const ParticipantIdentifier& id, uint32_t roles, const SenderPtr& sender)
    {
        auto router = std::make_shared<rdasiolib::CParticipantRouter>(id);
        router->SetRoles(roles);
        router->SetRemoteSession(sender);
        std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
        m_Participants[id] = router;
        return router;
    }

private:
    std::mutex m_TextLock;
    std::map<const rdasiolib::IRemoteSender*, std::wstring> m_Texts;
};

} // namespace rdtest
