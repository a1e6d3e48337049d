// batch.cpp: a stand-in for the batched sweep: each exchange evaluated
// alone by evaluate(). (Replaced by the batched kernel.)
#include "../internal.h"

#include "batch.h"

#include <vector>

#include "sweep.h"

namespace morvane::sweep {

// Runs the exchanges one after another: the constructor copies the coordinates, new_scratch()
// prepares a plan from those copies in each scratch, and evaluate() writes one exchange's weights
// into the scratch and sweeps them. Each exchange overwrites w1 and w2, so calls running at once
// need separate scratches.
struct Batched::State {
    int n;
    std::vector<double> x, y;
};

class BatchScratch {
  public:
    std::vector<unsigned char> workspace;
    Plan plan;
    std::vector<double> w1, w2;
};

Batched::Batched(const double *x, const double *y, int n, Parallel &)
    : state_(new State{n, std::vector<double>(x, x + n), std::vector<double>(y, y + n)}) {}
Batched::~Batched() = default;
int Batched::n() const { return state_->n; }
int Batched::lanes() const { return 8; }
// Two arrays of n 8-byte coordinates: n = 1000 gives 16000.
std::size_t Batched::plan_bytes() const { return 16 * static_cast<std::size_t>(state_->n); }
std::size_t Batched::scratch_bytes(int) const { return workspace_bytes(state_->n); }
void BatchScratchDeleter::operator()(BatchScratch *scratch) const { delete scratch; }

BatchScratchPtr Batched::new_scratch(int) const {
    BatchScratchPtr s(new BatchScratch{std::vector<unsigned char>(workspace_bytes(state_->n)),
                                       Plan(), std::vector<double>(state_->n),
                                       std::vector<double>(state_->n)});
    prepare(state_->x.data(), state_->y.data(), state_->n, s->workspace.data(), &s->plan);
    return s;
}

void Batched::evaluate(const double *prop1, const double *prop2, const Exchanges &ex,
                       BatchScratch &scratch, Parallel &, double *sumsq, double *maxdev) const {
    const int n = state_->n;
    for (int l = 0; l < ex.count; ++l) {
        for (int i = 0; i < n; ++i) {
            // Mask 5 (binary 101) swaps this location in exchanges 0 and 2 but not in 1. The
            // divisor stays with the output side, so a swapped prop2 is divided by s.
            const bool e = (ex.mask[i] >> l) & 1u;
            scratch.w1[i] = (e ? prop2[i] : prop1[i]) / ex.s[l];
            scratch.w2[i] = (e ? prop1[i] : prop2[i]) / ex.t[l];
        }
        // Qualified because the member evaluate() hides the namespace function here.
        morvane::sweep::evaluate(&scratch.plan, state_->x.data(), state_->y.data(),
                                 scratch.w1.data(), scratch.w2.data(), &sumsq[l], &maxdev[l]);
    }
}

}  // namespace morvane::sweep
