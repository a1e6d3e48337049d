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

class Pool final : public Parallel {
  public:
    // threads - 1 threads of its own: the thread that calls run() takes
    // parts too. Throws std::system_error when a thread cannot be started
    // (those already started are joined first).
    explicit Pool(int threads);
    ~Pool() override;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    int threads() const override { return static_cast<int>(team_.size()) + 1; }
    // Runs the parts on the team and the calling thread; one caller at a
    // time. An exception thrown by a part is rethrown here (the first one),
    // once every part has finished or been skipped.
    void run(int parts, PartFunction f) override;

  private:
    void work();
    void take_parts();

    std::vector<std::thread> team_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    // The current job, published under mutex_ with a new generation.
    PartFunction *job_ = nullptr;
    int parts_ = 0;
    unsigned generation_ = 0;
    bool quit_ = false;
    std::atomic<int> next_{0};
    int busy_ = 0;  // team threads still on the current job
    std::exception_ptr failure_;
};

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_THREADS_POOL_H
