// The configuration server of the tests: HTTPS on loopback with the tests' certificate authority,
// serving "/rev/<id>.txt" and "/configs/<id>.zip" from what the test sets, and answering any status
// it is told to. Also makes the archives it serves: the files of a configuration folder, signed with
// the tests' signing key, zipped (with whatever the test adds to spoil them).
#pragma once

#include "support/ConfigurationSigner.h"
#include "support/FakeHttpServer.h"
#include "support/ScratchFolder.h"
#include "support/TestTlsAuthority.h"
#include "support/ZipArchiveMaker.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

class FakeConfigurationServer {
public:
    struct Resource {
        int status = 404;
        std::string body;
    };

    FakeConfigurationServer()
        : m_server([this](const HttpRequestRecord& request) { return Serve(request); }, TestTlsAuthority::Shared().Server())
    {
    }

    // "https://127.0.0.1:<port>", the base of both resources.
    std::string Base() const { return m_server.Url(""); }
    const std::filesystem::path& AuthorityFile() const { return TestTlsAuthority::Shared().AuthorityFile(); }

    void SetRevision(const std::string& id, int status, const std::string& body = "")
    {
        std::lock_guard held(m_lock);
        m_resources["/rev/" + id + ".txt"] = {status, body};
    }
    void SetArchive(const std::string& id, const std::string& archive, int status = 200)
    {
        std::lock_guard held(m_lock);
        m_resources["/configs/" + id + ".zip"] = {status, archive};
    }

    // The paths asked for, in order.
    std::vector<std::string> Targets() const
    {
        std::vector<std::string> targets;
        for (const auto& request : m_server.Requests())
            targets.push_back(request.target);
        return targets;
    }

private:
    HttpAnswer Serve(const HttpRequestRecord& request)
    {
        std::lock_guard held(m_lock);
        const auto found = m_resources.find(request.target);
        HttpAnswer answer;
        answer.status = found == m_resources.end() ? 404 : found->second.status;
        answer.reason = answer.status == 200 ? "OK" : "Error";
        if (found != m_resources.end())
            answer.body = found->second.body;
        return answer;
    }

    std::mutex m_lock;
    std::map<std::string, Resource> m_resources;
    FakeHttpServer m_server;
};

// A configuration's files, signed over the document, disclaimer and logo given; then `extra`
// members (spoilers) appended. A `tamper` function may change the files after signing.
inline std::string SignedConfigurationArchive(const std::map<std::string, std::string>& files,
                                              const std::vector<ZipMember>& extra = {},
                                              const std::function<void(std::map<std::string, std::string>&)>& tamper = {})
{
    ScratchFolder folder;
    for (const auto& [name, content] : files)
        std::ofstream(folder.Path() / name, std::ios::binary) << content;
    SignConfigurationFolder(folder.Path().string());
    std::map<std::string, std::string> signedFiles = files;
    std::ifstream signature(folder.Path() / "Rondelmark.sig", std::ios::binary);
    signedFiles["Rondelmark.sig"] = std::string(std::istreambuf_iterator<char>(signature), {});
    if (tamper)
        tamper(signedFiles);
    std::vector<ZipMember> members;
    for (const auto& [name, content] : signedFiles)
        members.push_back({name, content});
    members.insert(members.end(), extra.begin(), extra.end());
    return MakeZipArchive(members);
}

} // namespace rdtest
