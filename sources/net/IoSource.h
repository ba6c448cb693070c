// A source whose work runs on the finder's io thread (WS-Discovery, NetBIOS,
// UPnP): the Source interface over a shell that owns sockets and timers on
// that thread. Start makes the shell there, Search posts the round, Clear
// and Stop run there and wait for it.
//
// The shell's `bool Settled() const` (any thread) says whether its last
// search has been answered (SourceState::searchSettled); a search posted but
// not yet begun on the io thread is not. Its `size_t Refused() const`
// (any thread) counts the new devices its full table refused
// (SourceState::refused; the capacity is a StorageTable's).
//
// Ownership: the shell is destroyed with the IoSource, which the finder does
// only after the io thread has ended, so that no completion (a fetch, a
// timer) can still reach it. The io thread must run from Start to Stop.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

#include "sources/model/Source.h"

template <class Shell>
class IoSource : public Source {
public:
    using Make = std::function<std::unique_ptr<Shell>()>;
    IoSource(boost::asio::io_context& io, Make make) : io_(io), make_(std::move(make)) {}

    void Start() override {
        RunThere([this] { shell_ = make_(); });
    }
    void Search(const SearchRound& round) override {
        ++posted_;
        boost::asio::post(io_, [this, round] {
            if (shell_) shell_->Search(round);
            --posted_;
        });
    }
    void Clear() override {
        RunThere([this] {
            if (shell_) shell_->Clear();
        });
    }
    void Stop() override {
        RunThere([this] {
            if (shell_) shell_->Stop();
        });
    }
    // From the finder's thread: shell_ is set by Start, which has returned.
    SourceState State() const override {
        SourceState state;
        state.searchSettled = posted_.load() == 0 && (!shell_ || shell_->Settled());
        if (shell_) {
            state.refused = shell_->Refused();
            state.capacity = StorageTable::kMaxAddresses;
        }
        return state;
    }

private:
    void RunThere(std::function<void()> work) {
        std::promise<void> done;
        boost::asio::post(io_, [&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    boost::asio::io_context& io_;
    Make make_;
    // Made, used and stopped on the io thread. No lock: it is written once,
    // inside Start's RunThere, whose wait orders that write before every
    // read on the finder's thread (State), and it is never written again.
    std::unique_ptr<Shell> shell_;
    std::atomic<int> posted_{0};  // searches posted whose shell's Search has not run
};
