// The avatar service for tests, with the picture servers it works with: the upload endpoint takes
// an upload signed with the key of the uploader's account session, the picture host publishes the
// picture under an address of its own, and the service tells the uploading client over the secure
// channel (class 30, type 1: success, job, address). It is a machine of its own ID on the fake
// router, opens the secure connection to the client itself and reads the client's confirmation
// (type 2) from the acknowledgement. Told to, it stays silent after an upload.
#pragma once

#include "support/FakePictureServers.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace rdhelper {
class BCommand;
class CCommand;
class RouterCmd;
} // namespace rdhelper

namespace rdtest {

class LoopbackLink;
class LoopbackSecureNetwork;
class RawSocket;

class FakeAvatarService {
public:
    static constexpr uint32_t kID = 17;
    static constexpr uint8_t kClass = 30;
    static constexpr uint8_t kTypeResult = 1;
    static constexpr uint8_t kTypeConfirmation = 2;
    // Published pictures: this path, the job and ".jpg".
    static constexpr const char* kPicturePath = "/avatars/";

    // The client an account session signed in on, and the session's key.
    struct Uploader {
        uint32_t client = 0;
        std::string key;
    };
    using UploaderOf = std::function<std::optional<Uploader>(uint32_t accountId, uint32_t sessionId)>;
    // Each step, as a line for the test's log.
    using Note = std::function<void(const std::string& line)>;

    // Links to the fake router on 127.0.0.1:routerPort; throws when it cannot.
    FakeAvatarService(uint16_t routerPort, UploaderOf uploaders, Note note);
    ~FakeAvatarService();
    FakeAvatarService(const FakeAvatarService&) = delete;
    FakeAvatarService& operator=(const FakeAvatarService&) = delete;

    // Each upload that passed with its session's key, so that a test can look for them where
    // they must not be. Set before the first upload.
    using Secrets = std::function<void(const FakePictureUploadEndpoint::Upload& upload, const std::string& key)>;
    void ObserveSecrets(Secrets secrets);
    // Silent, an upload is published but its result never sent.
    void SetSilent(bool silent);
    // "127.0.0.1:<port>" of each server, the values of the program's host settings.
    std::string UploadHost() const { return m_endpoint.Host(); }
    std::string PictureHost() const { return "127.0.0.1:" + std::to_string(m_host.Port()); }

private:
    void Published(const FakePictureUploadEndpoint::Upload& upload);
    void SendResult(uint32_t client, const std::string& jobId, const std::string& url);
    std::optional<Uploader> UploaderOfToken(const std::string& tokenData) const;
    // Secure-channel records to a client leave as router commands that ask for an answer.
    void SendRouterCommand(uint32_t to, const rdhelper::BCommand& record,
                           std::function<void(bool answered, const rdhelper::BCommand& answer)> done);
    void ReadRouter();
    void Received(const rdhelper::CCommand& piece, rdhelper::RouterCmd& pieces);
    void Send(const rdhelper::CCommand& command);
    void Work();

    const UploaderOf m_uploaders;
    const Note m_note;
    std::unique_ptr<RawSocket> m_socket;
    std::mutex m_sendLock;
    std::shared_ptr<LoopbackLink> m_link;
    std::shared_ptr<LoopbackSecureNetwork> m_front;

    std::mutex m_lock;
    bool m_silent = false;
    Secrets m_secrets;
    bool m_stop = false;
    // What waits for the answer of each router command, by its command ID.
    std::map<uint32_t, std::function<void(bool, const rdhelper::BCommand&)>> m_waiting;
    std::deque<std::function<void()>> m_jobs;
    std::condition_variable m_jobsChanged;

    FakePictureHost m_host;
    FakePictureUploadEndpoint m_endpoint;
    std::thread m_reader;
    std::thread m_worker;
};

} // namespace rdtest
