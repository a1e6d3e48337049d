// pool.cpp: the team of threads of pool.h.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <system_error>

#include "pool.h"

namespace morvane::sweep {

#if !defined(_WIN32)
SignalsBlocked::SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
}
SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
#else
SignalsBlocked::SignalsBlocked() {}
SignalsBlocked::~SignalsBlocked() {}
#endif

// Through a lambda of this library's own (hidden) type: std::thread of a
// std::function would export its instantiation's type info.
std::thread ThreadStarter::start(std::function<void()> body) const {
    return std::thread([b = std::move(body)] { b(); });
}

Pool::Pool(int threads, const ThreadStarter &starter) {
    const SignalsBlocked blocked;
    team_.reserve(static_cast<std::size_t>(threads > 1 ? threads - 1 : 0));
    try {
        for (int t = 1; t < threads; ++t) {
            const int index = static_cast<int>(team_.size());
            team_.push_back({starter.start([this, index] { work(index); })});
        }
    } catch (const std::system_error &) {
        // Run on those that started, less one given back for the run's
        // evaluating thread, which the system would refuse next.
        refused_ = true;
        if (!team_.empty()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                keep_ = static_cast<int>(team_.size()) - 1;
            }
            wake_.notify_all();
            team_.back().thread.join();
            team_.pop_back();
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (Member &t : team_) t.thread.join();
        throw;
    }
}

Pool::~Pool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (Member &t : team_) t.thread.join();
}

// Takes parts from the shared counter until none are left (or a stop was
// asked for); records the first exception and skips the rest after it. The
// caller of run() asks its question before each part it takes.
void Pool::take_parts(bool caller) {
    for (;;) {
        if (caller && caller_stops()) return;
        const int part = next_.fetch_add(1, std::memory_order_relaxed);
        if (part >= parts_ || stopping()) return;
        try {
            (*job_)(part);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            next_.store(parts_, std::memory_order_relaxed);
        }
    }
}

void Pool::work(int index) {
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || index >= keep_ || generation_ != seen; });
            if (quit_ || index >= keep_) return;
            seen = generation_;
        }
        take_parts(false);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

void Pool::run(int parts, PartFunction f) {
    if (parts <= 0) return;
    if (team_.empty() || parts == 1) {
        for (int p = 0; p < parts && !caller_stops(); ++p) f(p);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = &f;
        parts_ = parts;
        next_.store(0, std::memory_order_relaxed);
        busy_ = static_cast<int>(team_.size());
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    take_parts(true);
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
        job_ = nullptr;
        failure = failure_;
        failure_ = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace morvane::sweep
