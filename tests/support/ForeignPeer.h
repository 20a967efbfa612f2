// A loopback TCP peer that runs as another user: a forked child that drops to the given user,
// connects to 127.0.0.1 on the port, sends the given bytes and holds the connection until the
// object goes. For tests of what a process of another user can and cannot do. Making one needs
// root; CanRunAsOtherUser says whether this test run can.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace rdtest {

class ForeignPeer {
public:
    static constexpr uid_t kNobody = 65534;

    static bool CanRunAsOtherUser() { return geteuid() == 0; }

    ForeignPeer(uint16_t port, uid_t user = kNobody, const std::string& bytes = {})
    {
        int hold[2];
        if (pipe(hold) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // Only system calls here: the parent has other threads.
            close(hold[1]);
            if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, user) != 0 ||
                syscall(SYS_setuid, user) != 0)
                _exit(2);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                _exit(3);
            for (size_t sent = 0; sent < bytes.size();) {
                const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    _exit(4);
                sent += size_t(n);
            }
            char byte;
            (void)!read(hold[0], &byte, 1);
            _exit(0);
        }
        close(hold[0]);
        m_hold = hold[1];
    }
    ~ForeignPeer() { Release(); }
    ForeignPeer(const ForeignPeer&) = delete;
    ForeignPeer& operator=(const ForeignPeer&) = delete;

    pid_t Pid() const { return m_pid; }
    // Lets the child close its connection and end; its exit status, 0 when all went well.
    int Release()
    {
        if (m_hold >= 0) {
            close(m_hold);
            m_hold = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -m_pid;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    int m_status = -1;
};

} // namespace rdtest
