// parallel.h: how the sweep library spreads the parts of one piece of work
// over threads. The pool (pool.h) runs the parts on its threads; Serial runs
// them in the caller. The work must give the same bits whichever runs it
// and however many threads it has: each part writes only its own outputs,
// and parts are combined afterwards in part order, or exactly.
#ifndef MORVANE_SWEEP_THREADS_PARALLEL_H
#define MORVANE_SWEEP_THREADS_PARALLEL_H

#include <atomic>

namespace morvane::sweep {

// A reference to a callable taking one int, without allocation.
class PartFunction {
  public:
    template <class F>
    PartFunction(F &f)  // NOLINT: implicit on purpose, as for std::function
        : object_(&f), call_([](void *o, int part) { (*static_cast<F *>(o))(part); }) {}
    void operator()(int part) const { call_(object_, part); }

  private:
    void *object_;
    void (*call_)(void *, int);
};

class Parallel {
  public:
    virtual ~Parallel() = default;
    // How many threads may run parts at once (1 for Serial).
    virtual int threads() const = 0;
    // Calls f(part) once for each part in [0, parts), possibly on several
    // threads at once, and returns when every call has returned. After
    // stop() (from any thread), parts not yet started are skipped.
    virtual void run(int parts, PartFunction f) = 0;
    // Whether the work has been asked to stop; long parts may check it and
    // return early (their results are then dropped by the caller).
    // (Virtual so that a test can count how often a long part asks.)
    virtual bool stopping() const { return stop_.load(std::memory_order_relaxed); }
    void stop() { stop_.store(true, std::memory_order_relaxed); }

  private:
    std::atomic<bool> stop_{false};
};

// Runs every part in the calling thread, in order.
class Serial final : public Parallel {
  public:
    int threads() const override { return 1; }
    void run(int parts, PartFunction f) override {
        for (int p = 0; p < parts && !stopping(); ++p) f(p);
    }
};

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_THREADS_PARALLEL_H
