// refuses.h: a ThreadStarter (sweep/threads/pool.h) that the system refuses
// after a number of threads, as a limit on processes or memory refuses
// them, for the tests of the runs on the threads that started.
#ifndef MORVANE_TESTS_REFUSES_H
#define MORVANE_TESTS_REFUSES_H

#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "sweep/threads/pool.h"

// Starts `allowed` threads (-1: every one), then throws as std::thread
// does when pthread_create fails.
class RefusesAfter : public morvane::sweep::ThreadStarter {
  public:
    explicit RefusesAfter(int allowed) : allowed_(allowed) {}
    std::thread start(std::function<void()> body) const override {
        if (allowed_ >= 0 && started_ >= allowed_) {
            throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
        }
        ++started_;
        return morvane::sweep::ThreadStarter::start(std::move(body));
    }

  private:
    int allowed_;
    mutable int started_ = 0;
};

#endif  // MORVANE_TESTS_REFUSES_H
