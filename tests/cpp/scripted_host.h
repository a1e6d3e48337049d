// scripted_host.h: for the tests of the threaded runs, a ThreadStarter
// (sweep/threads/pool.h) that the system refuses after a number of
// threads, as a limit on processes or memory refuses them, and a Host
// (sweep/threads/runs.h) with such a system and a scripted Ctrl-C; each
// test's host adds its own deviates.
#ifndef MORVANE_TESTS_SCRIPTED_HOST_H
#define MORVANE_TESTS_SCRIPTED_HOST_H

#include <cerrno>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "sweep/threads/pool.h"
#include "sweep/threads/runs.h"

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

// An interrupt at question `interrupt_after` (0: never), and a system that
// refuses threads after `allowed` (-1: never).
class ScriptedHost : public morvane::sweep::Host {
  public:
    explicit ScriptedHost(int interrupt_after = 0, int allowed = -1)
        : interrupt_after_(interrupt_after), refuses_(allowed) {}
    std::thread start(std::function<void()> body) const override {
        return refuses_.start(std::move(body));
    }
    void threads_refused(int s, int a) override {
        started = s;
        asked = a;
    }
    bool interrupted() override {
        ++questions;
        return interrupt_after_ > 0 && questions >= interrupt_after_;
    }
    // Asked at every chance, so that the run's course does not depend on
    // the clock.
    std::chrono::milliseconds poll_interval() const override {
        return std::chrono::milliseconds(0);
    }
    int questions = 0;
    int started = 0, asked = 0;  // as threads_refused() told them

  private:
    int interrupt_after_;
    RefusesAfter refuses_;
};

#endif  // MORVANE_TESTS_SCRIPTED_HOST_H
