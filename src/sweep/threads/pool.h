// pool.h: a team of threads for one native call. Started by the call that
// needs it and joined before that call returns (the destructor), so no
// thread outlives the call and the library keeps no state between calls.
// The threads run only the parts they are given: they never call R.
#ifndef MORVANE_SWEEP_THREADS_POOL_H
#define MORVANE_SWEEP_THREADS_POOL_H

#if !defined(_WIN32)
#include <signal.h>
#endif

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "parallel.h"

namespace morvane::sweep {

// While one exists, the calling thread blocks every signal, so that threads
// started meanwhile inherit the block: signals (Ctrl-C's SIGINT above all)
// then go to R's main thread, whose handlers expect to run there.
class SignalsBlocked {
  public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

  private:
#if !defined(_WIN32)
    sigset_t saved_;
#endif
};

// How a pool starts its threads: std::thread, or in the tests a stand-in
// that the system refuses after some threads.
class ThreadStarter {
  public:
    virtual ~ThreadStarter() = default;
    // A thread running body; throws std::system_error when the system
    // refuses one (as std::thread does when pthread_create fails).
    virtual std::thread start(std::function<void()> body) const;
};

// A question that the thread calling Pool::run() asks before each part it
// runs; true stops the pool. Set only while R's thread runs the parts itself
// (the thread that would have run them refused), so that it still answers
// Ctrl-C then.
class BetweenParts {
  public:
    virtual ~BetweenParts() = default;
    virtual bool stop() = 0;
};

class Pool final : public Parallel {
  public:
    // threads - 1 threads of its own: the thread that calls run() takes
    // parts too. When the system refuses a thread (a limit on processes or
    // memory: std::system_error), the pool keeps those that started, less
    // one, so that the run's evaluating thread can start too; threads()
    // says how many it has, refused() that it has fewer than asked for.
    explicit Pool(int threads) : Pool(threads, ThreadStarter()) {}
    Pool(int threads, const ThreadStarter &starter);
    ~Pool() override;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    int threads() const override { return static_cast<int>(team_.size()) + 1; }
    bool refused() const { return refused_; }
    // Runs the parts on the team and the calling thread; one caller at a
    // time. An exception thrown by a part is rethrown here (the first one),
    // once every part has finished or been skipped.
    void run(int parts, PartFunction f) override;
    // The question the caller of run() asks between its parts (nullptr:
    // none), until set again.
    void ask_between_parts(BetweenParts *question) { between_ = question; }

  private:
    void work(int index);
    // `caller`: the thread that called run(), which asks between_.
    void take_parts(bool caller);
    bool caller_stops() {
        if (!stopping() && between_ != nullptr && between_->stop()) stop();
        return stopping();
    }

    // Each thread in a type of this library's own, so that the vector's
    // code is hidden with it rather than exported as std's.
    struct Member {
        std::thread thread;
    };
    std::vector<Member> team_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    // The current job, published under mutex_ with a new generation.
    PartFunction *job_ = nullptr;
    int parts_ = 0;
    unsigned generation_ = 0;
    bool quit_ = false;
    int keep_ = 1 << 30;  // team threads from this index on end
    std::atomic<int> next_{0};
    int busy_ = 0;  // team threads still on the current job
    std::exception_ptr failure_;
    bool refused_ = false;
    BetweenParts *between_ = nullptr;  // read by the caller of run() alone
};

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_THREADS_POOL_H
