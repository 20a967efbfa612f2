// The account pictures' HTTPS peers on FakeHttpServer with the test authority: the upload
// endpoint, which takes "/upload" only with the six parts in order, a token signed with the
// account's key and a JPEG, and the picture host, which serves the pictures a test gives it.
#pragma once

#include "support/FakeHttpServer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

class FakePictureUploadEndpoint {
public:
    struct Upload {
        std::string jobId;
        std::string tokenData;
        std::string tokenSignature;
        std::string source;
        std::string version;
        std::string mimeType;
        std::string image;
    };

    explicit FakePictureUploadEndpoint(std::string accountKey);
    // The key of the session the token names (its serialized data), empty for none.
    using KeyOf = std::function<std::string(const std::string& tokenData)>;
    explicit FakePictureUploadEndpoint(KeyOf keyOf);
    // Called with each upload that passed the checks, after its answer was made.
    void Observe(std::function<void(const Upload&)> observer);

    // The answer to an upload that passed the checks; a refused one gets 400 and an error object.
    void SetAnswer(int status, std::string body);
    // While set, an upload that passed the checks is recorded but never answered (until the
    // endpoint stops), and the observer does not hear of it.
    void SetHold(bool hold);
    // "127.0.0.1:<port>", the value of the upload host setting.
    std::string Host() const;
    std::vector<Upload> Uploads() const;
    // Requests that failed a check, with the reason.
    std::vector<std::string> Refusals() const;
    bool WaitForRequests(std::size_t count) { return m_server.WaitForRequests(count); }

    // The parts of a multipart/form-data body in order: (header block, content).
    static std::vector<std::pair<std::string, std::string>> SplitParts(const std::string& body, const std::string& boundary);
    static bool IsJpeg(const std::string& bytes);

private:
    HttpAnswer Handle(const HttpRequestRecord& request);
    std::string Check(const HttpRequestRecord& request, Upload& upload) const;

    const KeyOf m_keyOf;
    mutable std::mutex m_lock;
    std::function<void(const Upload&)> m_observer;
    int m_status = 200;
    std::string m_body = "{\"s\":1}";
    bool m_hold = false;
    std::vector<Upload> m_uploads;
    std::vector<std::string> m_refusals;
    FakeHttpServer m_server;
};

class FakePictureHost {
public:
    FakePictureHost();

    // Served with "image/jpeg" at the path; anything else is 404.
    void SetPicture(const std::string& path, std::string bytes);
    // Every answer waits this long, or never comes while hold is set (until the host stops).
    void SetDelay(std::chrono::milliseconds delay);
    void SetHold(bool hold);
    // "https://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const { return m_server.Url(path); }
    uint16_t Port() const { return m_server.Port(); }
    std::vector<std::string> RequestedPaths() const;
    bool WaitForRequests(std::size_t count) { return m_server.WaitForRequests(count); }
    // Called with the path of each request as it arrives.
    void Observe(std::function<void(const std::string& path)> observer);

private:
    HttpAnswer Handle(const HttpRequestRecord& request);

    mutable std::mutex m_lock;
    std::function<void(const std::string& path)> m_observer;
    std::map<std::string, std::string> m_pictures;
    std::chrono::milliseconds m_delay{0};
    bool m_hold = false;
    FakeHttpServer m_server;
};

} // namespace rdtest
