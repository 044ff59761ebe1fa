// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "fixedratio.h"

#include <cstdlib>
#include <numeric>

#include "filterdesign.h"

namespace vorel {

namespace {
constexpr unsigned kMinHlen = 4;
constexpr unsigned kMaxHlen = 1024;
constexpr unsigned kMaxChannels = 1024;
constexpr unsigned kMaxFactor = 32;  // output/input ratio between 1/32 and 32
// The decimator pays where the final band ends this far below its output's
// Nyquist frequency or more: closer, its own filter grows long.
constexpr double kMaxDecimatedBand = 0.95;
}  // namespace

FixedRatio::~FixedRatio() { release_groups(); }

void FixedRatio::release_groups() {
  free_floats(gtable_);
  std::free(lanestep_);
  std::free(lanedelta_);
  std::free(groups_);
  gtable_ = nullptr;
  lanestep_ = lanedelta_ = nullptr;
  groups_ = nullptr;
  width_ = gdiv_ = gtypes_ = nk_ = lead_ = 0;
}

int FixedRatio::setup(unsigned fs_inp, unsigned fs_out, unsigned nchan, unsigned hlen) {
  pre_.release();
  release_groups();
  if (fs_inp == 0 || fs_out == 0 || nchan == 0 || nchan > kMaxChannels) return kRefused;
  if (hlen < kMinHlen || hlen > kMaxHlen) return kRefused;
  const unsigned g = std::gcd(fs_inp, fs_out);
  const unsigned L = fs_out / g, M = fs_inp / g;
  if (L > kMaxPhases) return kRefused;
  if (M > kMaxFactor * L || L > kMaxFactor * M) return kRefused;

  // A large down-conversion goes through a half-band decimator first when
  // that costs less: its pairs against the taps the second stage saves
  // (2 * hlen per output at the half rate), an add and a multiply-add each.
  unsigned L2 = L, M2 = M, k = 0;
  const double q = 2.0 * double(fs_out) / double(fs_inp);
  if (q <= kMaxDecimatedBand) {
    const unsigned kk = Halfband::pairs_for(q);
    const unsigned g2 = std::gcd(2 * L, M);
    if (3 * kk < 4 * hlen && 2 * L / g2 <= kMaxPhases) {
      k = kk;
      L2 = 2 * L / g2;
      M2 = M / g2;
    }
  }

  const FilterSpec spec = filter_spec(hlen, double(L2) / double(M2));
  const unsigned ntaps = 2 * spec.half;
  const unsigned stride = (ntaps + 15) & ~15u;
  nphase_ = L2;
  step_ = M2;
  // The grouped kernel reads each group's span: the first lane's window to
  // the last one's, so the history keeps that much before a window, and
  // zeros past the input for a group whose last lanes wait for more.
  const Kernels& kern = kernels();
  if (kern.groups) {
    width_ = kern.width;
    gdiv_ = std::gcd(L2, width_);
    gtypes_ = L2 / gdiv_;
    for (unsigned q = 0; q < gtypes_; ++q) {
      const unsigned long long last = (unsigned long long)q * gdiv_ + (unsigned long long)(width_ - 1) * M2;
      if (last / L2 > lead_) lead_ = unsigned(last / L2);
    }
    nk_ = (ntaps + lead_ + 3) & ~3u;
    if (size_t(gtypes_) * nk_ * width_ > kMaxTableFloats) release_groups();
  }
  if (const int err = allocate(size_t(stride) * L2, stride, ntaps, nchan, 0, lead_,
                               width_ ? nk_ - ntaps : 0)) {
    release_groups();
    return err;
  }
  if (k && !pre_.init(nchan, k)) {
    release();
    release_groups();
    return kMemoryShort;
  }
  design_rows(spec, L2, L2, table_, stride_);
  if (!make_group_table(ntaps)) {
    release();
    release_groups();
    pre_.release();
    return kMemoryShort;
  }
  // Whole rounds of block() L outputs where they fit: each row then serves
  // a multiple of the kernel's block of jobs.
  const unsigned round = width_ ? width_ * gtypes_ : block() * L2;
  if (round <= batch_) batch_ = batch_ / round * round;
  step_int_ = M2 / L2;
  step_rem_ = M2 % L2;
  // The second stage reaches spec.half frames at the half rate past an
  // output's time, each of them 2k - 1 input frames past its own.
  reach_ = k ? 2 * spec.half + 2 * k - 1 : 0;
  full_l_ = L;
  full_m_ = M;
  return reset();
}

bool FixedRatio::make_group_table(unsigned ntaps) {
  if (!width_) return true;
  const unsigned W = width_, L = nphase_, M = step_;
  const size_t typestride = size_t(nk_) * W;
  gtable_ = alloc_floats(typestride * gtypes_);
  lanestep_ = static_cast<unsigned*>(std::malloc(W * sizeof(unsigned)));
  lanedelta_ = static_cast<unsigned*>(std::malloc(size_t(gtypes_) * W * sizeof(unsigned)));
  groups_ = static_cast<Group*>(std::malloc((kBatch / W + 2) * sizeof(Group)));
  if (!gtable_ || !lanestep_ || !lanedelta_ || !groups_) return false;
  for (unsigned b = 0; b < W; ++b) lanestep_[b] = unsigned((unsigned long long)b * M % L);
  for (unsigned q = 0; q < gtypes_; ++q) {
    float* t = gtable_ + q * typestride;
    for (unsigned b = 0; b < W; ++b) {
      // Lane b's output lies b * M / L frames past the group's first.
      const unsigned long long pos = (unsigned long long)q * gdiv_ + (unsigned long long)b * M;
      const unsigned row = unsigned(pos % L), delta = unsigned(pos / L);
      lanedelta_[q * W + b] = delta;
      const float* c = table_ + size_t(row) * stride_;
      for (unsigned k = 0; k < nk_; ++k)
        t[size_t(k) * W + b] = k >= delta && k - delta < ntaps ? c[k - delta] : 0.0f;
    }
  }
  return true;
}

void FixedRatio::make_groups(unsigned m) {
  const unsigned W = width_, L = nphase_, T = gtypes_;
  unsigned lane = first_lane_, n = 0;
  for (unsigned j = 0; j < m;) {
    // The group holding output j: its start phase gives its type.
    const Job& job = jobs_[j];
    const unsigned back = lanestep_[lane];
    const unsigned q = (job.row >= back ? job.row - back : job.row + L - back) / gdiv_;
    const unsigned hi = m - j < W - lane ? lane + (m - j) : W;
    groups_[n++] = {job.off - lanedelta_[q * W + lane], int(j) - int(lane), q,
                    static_cast<unsigned short>(lane), static_cast<unsigned short>(hi)};
    j += hi - lane;
    lane = 0;
  }
  // Groups t, t + T, t + 2T ... share a type: taken together, in place.
  const unsigned first = n < T ? n : T;
  for (unsigned t = 0; t < first; ++t)
    kern_->groups(gtable_, size_t(nk_) * W, nk_, groups_ + t, (n - t + T - 1) / T, T,
                  hist_.base(), hist_.stride(), nchan_, data_out);
}

int FixedRatio::reset() {
  if (!table_) return 1;
  restart();
  phase_ = 0;
  lane_ = 0;
  pre_.clear();
  fed_ = tf_ = 0;
  tph_ = 0;
  return 0;
}

template <bool Decimate>
unsigned FixedRatio::plan(unsigned limit) {
  if (Decimate) {
    // At most the outputs whose time the input taken so far allows:
    // floor(t) <= fed - 2 * reach for t = tf + (tph + j * M) / L, j < count.
    if (fed_ < 2 * reach_ + tf_) return 0;
    const unsigned long long d = fed_ - 2 * reach_ - tf_;
    const unsigned __int128 top = (unsigned __int128)(d + 1) * full_l_ - tph_;
    const unsigned __int128 count = (top + full_m_ - 1) / full_m_;
    if (count < limit) limit = unsigned(count);
  }
  // Locals: the jobs' stores could otherwise alias the members.
  const unsigned avail = hist_.ahead(), start = hist_.start();
  const unsigned L = nphase_, rem = step_rem_, whole = step_int_;
  unsigned adv = 0, m = 0, phase = phase_, nread = nread_;
  Job* jobs = jobs_;
  while (m < limit && nread <= avail - adv) {
    adv += nread;
    jobs[m] = {start + adv, m, phase, 0.0f};
    ++m;
    // phase + M split by L without a division in the chain.
    phase += rem;
    const bool wrap = phase >= L;
    phase -= wrap ? L : 0;
    nread = whole + (wrap ? 1 : 0);
  }
  phase_ = phase;
  nread_ = nread;
  hist_.advance(adv);
  first_lane_ = lane_;
  if (width_) lane_ = (lane_ + m) % width_;
  if (Decimate) {
    const unsigned long long t = (unsigned long long)tph_ + (unsigned long long)m * full_m_;
    tf_ += t / full_l_;
    tph_ = unsigned(t % full_l_);
  }
  return m;
}

int FixedRatio::process() {
  auto make = [this](unsigned m) {
    if (width_) return make_groups(m);
    // The phases repeat every L outputs, so outputs j, j + L, j + 2L ...
    // share a row: each group is every L-th job, taken in place.
    const Kernels& k = *kern_;
    const unsigned first = m < nphase_ ? m : nphase_;
    for (unsigned j = 0; j < first; ++j)
      k.batch(table_, stride_, 0, ntaps_, jobs_ + j, (m - j + nphase_ - 1) / nphase_, nphase_,
              hist_.base(), hist_.stride(), nchan_, data_out);
  };
  if (!pre_.pairs())
    return run(
        // Every frame the remaining outputs need, exactly: a call that fills
        // the output consumes only what those outputs needed.
        [this] { return nread_ + (phase_ + (unsigned long long)(frames_out - 1) * step_) / nphase_; },
        [this](unsigned limit) { return plan<false>(limit); }, make);
  return run_fed(
      [this] {
        bool moved = false;
        if (frames_in > 0) {
          // Every frame the remaining outputs need, exactly, as above.
          const unsigned long long last =
              tf_ + (tph_ + (unsigned long long)(frames_out - 1) * full_m_) / full_l_;
          const unsigned long long w = 2 * reach_ + last;
          // (None when all are allowed already: their frames wait in the
          // decimator for room in the history.)
          const unsigned n =
              pre_.push(data_in, w > fed_ ? (w - fed_ < frames_in ? unsigned(w - fed_) : frames_in) : 0);
          if (data_in) data_in += size_t(n) * nchan_;
          frames_in -= n;
          fed_ += n;
          moved = n > 0;
        }
        // The decimator's outputs go straight into the history.
        const unsigned r = hist_.reserve(pre_.ready());
        if (r > 0) {
          pre_.make(r, [this](unsigned c) { return hist_.write_at(c); });
          hist_.commit(r);
          moved = true;
        }
        return moved;
      },
      [this](unsigned limit) { return plan<true>(limit); }, make);
}

}  // namespace vorel
