// The root helper's server run inside the test process, on the socket where a program of the
// test's machine (its RONDELMARK_ROOT) looks for it, serving that program's installation with the
// build's version: the program's requests meet the real server and the real actions, and only the
// tools those run are recorded ("start|rondelmarkd.service|") in place of being run. As the
// installed helper is started again for each caller, a new server listens again after each one
// that a caller ended. Besides root, the members of the test user's own group may use it, so that a
// program of the test's user is served too.
#pragma once

#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "ipc/HelperServer.h"
#include "ipc/SystemHelperActions.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <unistd.h>

namespace rdtest {

class InProcessHelperServer {
public:
    // The socket's path and the installation prefix, as the program computes them: its
    // machine's helper folder (<RONDELMARK_ROOT>/run/rondelmark-helper/helper.socket) and the folder
    // above its program's folder.
    InProcessHelperServer(std::filesystem::path socketPath, std::filesystem::path installedPrefix)
        : m_actions([this](rdhelper::SystemHelperActions::Tool tool,
                           const std::vector<std::string>& arguments) { return Record(tool, arguments); },
                    {})
    {
        m_config.socketPath = std::move(socketPath);
        m_config.installedPrefix = std::move(installedPrefix);
        m_config.adminGroup = OwnGroup();
        m_config.version = rdhelper::WStringToUtf8(rdhelper::kBuildVersionNumber);
        m_listening = MakeServer();
        if (m_listening)
            m_thread = std::thread([this] { Serve(); });
    }
    ~InProcessHelperServer()
    {
        m_stopping = true;
        {
            std::lock_guard lock(m_mutex);
            if (m_server)
                m_server->Stop();
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    InProcessHelperServer(const InProcessHelperServer&) = delete;
    InProcessHelperServer& operator=(const InProcessHelperServer&) = delete;

    bool Listening() const { return m_listening; }
    // Each tool run the actions asked for: "start|rondelmarkd.service|" for systemctl, "dpkg ..."
    // words for dpkg.
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // How many callers ended their server.
    int Callers() const { return m_callers.load(); }

private:
    static std::string OwnGroup()
    {
        const group* own = ::getgrgid(::getegid());
        return own ? own->gr_name : rdhelper::HelperServer::kDefaultAdminGroup;
    }

    int Record(rdhelper::SystemHelperActions::Tool tool, const std::vector<std::string>& arguments)
    {
        std::string line = tool == rdhelper::SystemHelperActions::Tool::Dpkg ? "dpkg|" : "";
        for (const std::string& argument : arguments)
            line += argument + "|";
        std::lock_guard lock(m_mutex);
        m_calls.push_back(line);
        return 0;
    }

    bool MakeServer()
    {
        auto server = std::make_unique<rdhelper::HelperServer>(m_config, m_actions);
        if (!server->Listen())
            return false;
        std::lock_guard lock(m_mutex);
        m_server = std::move(server);
        return !m_stopping;
    }

    void Serve()
    {
        for (;;) {
            rdhelper::HelperServer* server = nullptr;
            {
                std::lock_guard lock(m_mutex);
                server = m_server.get();
            }
            server->Run();
            if (m_stopping || !server->Terminated())
                return;
            ++m_callers;
            {
                std::lock_guard lock(m_mutex);
                m_server.reset();
            }
            if (!MakeServer())
                return;
        }
    }

    rdhelper::HelperServerConfig m_config;
    rdhelper::SystemHelperActions m_actions;
    mutable std::mutex m_mutex;
    std::unique_ptr<rdhelper::HelperServer> m_server;
    std::vector<std::string> m_calls;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_callers{0};
    bool m_listening = false;
    std::thread m_thread;
};

} // namespace rdtest
