// A stand-in for the background service's end of the local IPC, for tests of the IPC link: it
// listens on 127.0.0.1, answers the authentication, checks each Control_InitIPC against the
// kernel's word on the peer, answers with Control_InitIPC_Response and forwards commands by their
// destination mask to the connected processes of the sender's user. It can be told to misbehave.
// Every command it receives after authentication ("recv CC=<class> CT=<type>", for
// Control_DisconnectIPC followed by " reason=<n> name=<name>", for a usage value (class 1 type 23)
// by " value=<number>:<value>" or " text=<number>:<text>") and every step of a connection is
// written as one line to the record file. The program tests/support/programs/fake_service.cpp runs one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

struct FakeServiceOptions {
    uint16_t port = 0; // 0: the system picks
    // The answer to the process's challenge is off in its first byte.
    bool wrongDigest = false;
    // The process's challenge is never answered.
    bool noAnswer = false;
    // Control_InitIPC is refused with Control_DisconnectIPC of this reason.
    std::optional<uint32_t> disconnectReason;
    // The running processes announced in the response; else the service and the connected ones.
    std::optional<uint32_t> runningProcesses;
    std::string recordPath; // empty: nothing recorded

    // From the program's arguments: --port N, --wrong-digest, --no-answer, --disconnect REASON,
    // --running MASK, --record PATH. Empty for an argument it does not know.
    static std::optional<FakeServiceOptions> Parse(const std::vector<std::string>& arguments);
    std::vector<std::string> ToArguments() const;
};

class FakeService {
public:
    // Listens at once; throws when it cannot.
    explicit FakeService(const FakeServiceOptions& options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    uint16_t GetPort() const;
    void Stop();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace rdtest
