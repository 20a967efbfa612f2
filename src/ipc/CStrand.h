// A strand of an I/O service: handlers posted through one strand run one at a time, in the order
// they were posted. Connectors hand theirs out so that users can put their own work in order with
// the connector's events; boost.asio stays in the .cpp (ipc/CStrandImpl.h for code that binds
// asio completions to it).
#pragma once

#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace rdhelper {

class CStrand {
public:
    explicit CStrand(boost::asio::io_context& service);
    ~CStrand();
    CStrand(const CStrand&) = delete;
    CStrand& operator=(const CStrand&) = delete;

    // Runs the handler later on the worker, never inside this call.
    void Post(std::function<void()> handler);
    // Runs the handler at once when the calling thread is already inside this strand, else as Post.
    void Dispatch(std::function<void()> handler);
    bool RunningInThisThread() const;
    boost::asio::io_context& GetIOService() const;

    struct Impl;
    Impl& GetImpl() const { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace rdhelper
