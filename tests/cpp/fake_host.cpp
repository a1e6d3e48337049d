// fake_host.cpp: R's four generator functions, scripted, and the failing
// allocator behind the library's work arrays (MORVANE_TEST_ALLOCATOR).
#include "fake_host.h"

#include <cstdlib>
#include <set>

namespace fake {

std::string log;
namespace {
std::vector<double> deviates;
std::size_t next = 0;
int countdown = 0;  // 0: disarmed
int handed_out = 0;
std::set<void *> live;

double next_deviate() {
    if (deviates.empty()) return 0.25;
    double v = deviates[next < deviates.size() ? next : deviates.size() - 1];
    ++next;
    return v;
}
}  // namespace

void script(std::vector<double> d) {
    deviates = std::move(d);
    next = 0;
}

void reset() {
    log.clear();
    script({});
}

void fail_allocations_from(int c) { countdown = c; }
void disarm() { countdown = 0; }
int allocations() { return handed_out; }
int live_blocks() { return static_cast<int>(live.size()); }
void reset_heap() {
    handed_out = 0;
    countdown = 0;
}

}  // namespace fake

extern "C" {

void GetRNGstate(void) { fake::log += 'S'; }
void PutRNGstate(void) { fake::log += 'P'; }
double unif_rand(void) {
    fake::log += 'u';
    return fake::next_deviate();
}
double norm_rand(void) {
    fake::log += 'n';
    return fake::next_deviate();
}

void *morvane_test_malloc(std::size_t bytes) {
    if (fake::countdown > 0 && --fake::countdown == 0) {
        fake::countdown = 1;  // this one and every later one fail
        return nullptr;
    }
    void *p = std::malloc(bytes);
    if (p != nullptr) {
        ++fake::handed_out;
        fake::live.insert(p);
    }
    return p;
}

void morvane_test_free(void *block) {
    // Releasing a block the allocator never handed out is a fault.
    if (fake::live.erase(block) != 1) std::abort();
    std::free(block);
}

}  // extern "C"
