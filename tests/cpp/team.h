// team.h: a Parallel (sweep/threads/parallel.h) for the tests and benchmarks: a
// fixed team of std::threads that take parts from an atomic counter, the
// calling thread among them. The library gets its pool elsewhere; this one
// only lets the tests show that every thread count gives the same bits.
#ifndef MORVANE_TESTS_TEAM_H
#define MORVANE_TESTS_TEAM_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "sweep/threads/parallel.h"

class Team final : public morvane::sweep::Parallel {
  public:
    explicit Team(int threads) : threads_(threads < 1 ? 1 : threads) {
        for (int t = 1; t < threads_; ++t) workers_.emplace_back([this] { work(); });
    }
    ~Team() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread &t : workers_) t.join();
    }
    Team(const Team &) = delete;
    Team &operator=(const Team &) = delete;

    int threads() const override { return threads_; }

    void run(int parts, morvane::sweep::PartFunction f) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &f;
            parts_ = parts;
            next_.store(0);
            busy_ = threads_ - 1;
            ++generation_;
        }
        wake_.notify_all();
        take(f, parts);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        job_ = nullptr;
    }

  private:
    void take(const morvane::sweep::PartFunction &f, int parts) {
        for (;;) {
            const int p = next_.fetch_add(1);
            if (p >= parts) return;
            if (!stopping()) f(p);
        }
    }
    void work() {
        long seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
            const morvane::sweep::PartFunction *f = job_;
            const int parts = parts_;
            lock.unlock();
            take(*f, parts);
            lock.lock();
            if (--busy_ == 0) done_.notify_all();
        }
    }

    const int threads_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const morvane::sweep::PartFunction *job_ = nullptr;
    int parts_ = 0, busy_ = 0;
    long generation_ = 0;
    bool quit_ = false;
    std::atomic<int> next_{0};
};

#endif  // MORVANE_TESTS_TEAM_H
