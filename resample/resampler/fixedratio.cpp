// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "fixedratio.h"

#include <cstdlib>
#include <numeric>
#include <vector>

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
// The grouped kernel's table holds every row once per lane; past this size
// (1 MiB: odd output rates such as 44.1 kHz from 48 kHz, whose every phase
// starts a group) it no longer stays in the second-level cache and the
// one-output kernels, with the table once, are faster.
constexpr size_t kMaxGroupFloats = size_t(1) << 18;
// Whole phase periods (no short group) where their table stays this small
// (256 KiB); past it a period with one short group each, whose smaller
// table the kernel reads from nearer caches, measured faster.
constexpr size_t kWholeGroupFloats = size_t(1) << 16;
// Steps either side of the windows' centres whose sums the grouped kernels
// form in short runs.
constexpr unsigned kFine = 16;
}  // namespace

FixedRatio::~FixedRatio() { release_groups(); }

void FixedRatio::release_groups() {
  free_floats(gtable_);
  std::free(lanedelta_);
  std::free(groups_);
  gtable_ = nullptr;
  lanedelta_ = nullptr;
  groups_ = nullptr;
  width_ = gtypes_ = nk_ = lead_ = period_ = 0;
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
    const unsigned kk = Halfband::pairs_for(filter_spec(hlen, q));
    const unsigned g2 = std::gcd(2 * L, M);
    if (3 * kk < 4 * hlen && 2 * L / g2 <= kMaxPhases) {
      k = kk;
      L2 = 2 * L / g2;
      M2 = M / g2;
    }
  }

  const FilterSpec spec = filter_spec(hlen, double(L2) / double(M2));
  // A minimax design made continuous where that is shorter, else the window.
  unsigned half = spec.half;
  std::vector<double> proto;
  const bool composed = composed_filter(spec, &half, &proto);
  const unsigned ntaps = 2 * half;
  const unsigned stride = (ntaps + 15) & ~15u;
  nphase_ = L2;
  step_ = M2;
  // The grouped kernel reads each group's span: the first lane's window to
  // the last one's, so the history keeps that much before a window, and
  // zeros past the input for a group whose last lanes wait for more.
  const Kernels& kern = kernels();
  if (kern.groups) {
    // The cycle: whole phase periods, as many as make it a multiple of the
    // width where that table stays small, else enough for short groups to
    // be one in eight or fewer.
    width_ = kern.width;
    const unsigned whole = width_ / std::gcd(L2, width_);
    const unsigned few = (8 * width_ + L2 - 1) / L2;
    const unsigned nk = (ntaps + 2 * (width_ * M2 / L2 + 1) + 3) & ~3u;  // at least nk_
    period_ = L2 * (size_t(whole) * L2 * nk <= kWholeGroupFloats || few >= whole ? whole : few);
    gtypes_ = (period_ + width_ - 1) / width_;
    for (unsigned t = 0; t < gtypes_; ++t) {
      const unsigned lanes = period_ - t * width_ < width_ ? period_ - t * width_ : width_;
      const unsigned long long last = group_phase(t) + (unsigned long long)(lanes - 1) * M2;
      if (last / L2 > lead_) lead_ = unsigned(last / L2);
    }
    nk_ = (ntaps + lead_ + 3) & ~3u;
    // Short runs over the windows' centres and kFine steps either side.
    const unsigned mid = ntaps / 2, fine = kFine;
    steps_.nk = nk_;
    steps_.fine0 = mid > fine ? (mid - fine) & ~7u : 0;
    steps_.fine1 = mid + lead_ + fine < nk_ ? mid + lead_ + fine : nk_;
    if (size_t(gtypes_) * nk_ * width_ > kMaxGroupFloats) release_groups();
  }
  // A failed set-up leaves the object cleared.
  auto fail = [this](int err) {
    release();
    release_groups();
    pre_.release();
    return err;
  };
  if (const int err = allocate(size_t(stride) * L2, stride, ntaps, nchan, 0, lead_,
                               width_ ? nk_ - ntaps : 0))
    return fail(err);
  if (k && !pre_.init(nchan, k)) return fail(kMemoryShort);
  if (composed)
    design_composed_rows(half, proto, L2, L2, table_, stride_);
  else
    design_rows(spec, L2, L2, table_, stride_);
  if (!make_group_table(ntaps)) return fail(kMemoryShort);
  // Whole rounds of block() L outputs where they fit: each row then serves
  // a multiple of the kernel's block of jobs.
  const unsigned round = width_ ? 4 * period_ : block() * L2;
  if (round <= batch_) batch_ = batch_ / round * round;
  step_int_ = M2 / L2;
  step_rem_ = M2 % L2;
  // The second stage reaches half frames at the half rate past an
  // output's time, each of them 2k - 1 input frames past its own.
  reach_ = k ? 2 * half + 2 * k - 1 : 0;
  full_l_ = L;
  full_m_ = M;
  return reset();
}

bool FixedRatio::make_group_table(unsigned ntaps) {
  if (!width_) return true;
  const unsigned W = width_, L = nphase_, M = step_;
  const size_t typestride = size_t(nk_) * W;
  gtable_ = alloc_floats(typestride * gtypes_);
  lanedelta_ = static_cast<unsigned*>(std::malloc(size_t(gtypes_) * W * sizeof(unsigned)));
  // A batch's groups: its outputs in whole groups, a short one per cycle,
  // and one more at each end.
  groups_ = static_cast<Group*>(std::malloc((2 * kBatch / W + 4) * sizeof(Group)));
  if (!gtable_ || !lanedelta_ || !groups_) return false;
  for (unsigned t = 0; t < gtypes_; ++t) {
    float* g = gtable_ + t * typestride;
    for (unsigned b = 0; b < W; ++b) {
      // Lane b's output lies (p + b * M) / L frames past the group's first;
      // lanes past the period's end stay silent.
      const unsigned long long pos = group_phase(t) + (unsigned long long)b * M;
      const unsigned row = unsigned(pos % L), delta = unsigned(pos / L);
      const bool used = t * W + b < period_;
      lanedelta_[t * W + b] = delta;
      const float* c = table_ + size_t(row) * stride_;
      for (unsigned k = 0; k < nk_; ++k)
        g[size_t(k) * W + b] = used && k >= delta && k - delta < ntaps ? c[k - delta] : 0.0f;
    }
  }
  return true;
}

void FixedRatio::make_groups(unsigned m) {
  const unsigned W = width_, P = period_, L = nphase_, M = step_, T = gtypes_;
  // Output j's window starts floor((phase + j * M) / L) frames past the
  // first's: `off` and `ph` follow it from group to group without dividing
  // (whole groups move it by W * M / L).
  const unsigned wq = unsigned((unsigned long long)W * M / L), wr = unsigned((unsigned long long)W * M % L);
  unsigned t = first_cycle_ / W, lane = first_cycle_ % W, n = 0, off = first_off_,
           ph = first_phase_;
  const unsigned short_lanes = P - (T - 1) * W;  // of the cycle's last group
  for (unsigned j = 0; j < m;) {
    // Group t of the cycle holds output j in lane `lane`.
    const unsigned lanes = t + 1 == T ? short_lanes : W;
    const unsigned hi = m - j < lanes - lane ? lane + (m - j) : lanes;
    groups_[n++] = {off - lanedelta_[t * W + lane], int(j) - int(lane), t,
                    static_cast<unsigned short>(lane), static_cast<unsigned short>(hi)};
    const unsigned step = hi - lane;
    if (step == W) {
      off += wq;
      ph += wr;
    } else {
      const unsigned long long p = ph + (unsigned long long)step * M;
      off += unsigned(p / L);
      ph = unsigned(p % L);
    }
    if (ph >= L) {
      ph -= L;
      ++off;
    }
    j += step;
    lane = 0;
    if (++t == T) t = 0;
  }
  // Groups i, i + T, i + 2T ... share a type: taken together, in place.
  const unsigned first = n < T ? n : T;
  for (unsigned i = 0; i < first; ++i)
    kern_->groups(gtable_, size_t(nk_) * W, steps_, groups_ + i, (n - i + T - 1) / T, T,
                  hist_.base(), hist_.stride(), nchan_, data_out);
}

int FixedRatio::reset() {
  if (!table_) return 1;
  restart();
  phase_ = 0;
  cycle_ = 0;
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
  if (width_) {
    // The grouped kernels need no list of outputs: output j of the batch
    // lies floor((phase + j * M) / L) frames past the first, whose window
    // starts nread_ frames on. As many as those frames allow, at once.
    const unsigned avail = hist_.ahead();
    unsigned m = 0;
    if (limit > 0 && nread_ <= avail) {
      const unsigned long long room = avail - nread_;
      const unsigned long long most = ((room + 1) * nphase_ - 1 - phase_) / step_ + 1;
      m = most < limit ? unsigned(most) : limit;
    }
    if (m > 0) {
      const unsigned long long last = phase_ + (unsigned long long)(m - 1) * step_;
      const unsigned long long next = last + step_;
      first_off_ = hist_.start() + nread_;
      first_phase_ = phase_;
      hist_.advance(unsigned(nread_ + last / nphase_));
      nread_ = unsigned(next / nphase_ - last / nphase_);
      phase_ = unsigned(next % nphase_);
      first_cycle_ = cycle_;
      cycle_ = unsigned((cycle_ + (unsigned long long)m) % period_);
    }
    if (Decimate) {
      const unsigned long long t = (unsigned long long)tph_ + (unsigned long long)m * full_m_;
      tf_ += t / full_l_;
      tph_ = unsigned(t % full_l_);
    }
    return m;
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
