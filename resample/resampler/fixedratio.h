// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Inside Resampler: the polyphase filter over the reduced ratio of two
// integer rates, after a half-band decimator by two when the output rate is
// well below half the input rate. Not installed; Resampler holds one behind
// a pointer.
#pragma once

#include "converter.h"
#include "halfband.h"

namespace vorel {

class FixedRatio : public Converter {
 public:
  FixedRatio() = default;
  ~FixedRatio();
  // As Resampler::setup(); 0, kRefused or kMemoryShort.
  int setup(unsigned fs_inp, unsigned fs_out, unsigned nchan, unsigned hlen);
  int reset();
  int process();
  // As Resampler::inpsize(): with the decimator, the span of both stages.
  int inpsize() const { return pre_.pairs() ? int(2 * reach_) : Converter::inpsize(); }

  static constexpr unsigned kMaxPhases = 2560;

 private:
  template <bool Decimate>
  unsigned plan(unsigned limit);
  // The grouped kernel's table and work space for `ntaps` taps (none where
  // the kernels have no grouped form or the table would be too large);
  // false when memory is short.
  bool make_group_table(unsigned ntaps);
  void release_groups();
  // Outputs jobs_[0 .. m) by the grouped kernel.
  void make_groups(unsigned m);

  unsigned nphase_ = 0;    // L: output rate / gcd, one coefficient row each
  unsigned step_ = 0;      // M: input rate / gcd
  unsigned step_int_ = 0;  // M / L: whole frames the window moves per output
  unsigned step_rem_ = 0;  // M % L: and the phases it moves on besides
  unsigned phase_ = 0;     // next output lies phase_ / L frames past the window's centre

  // The grouped kernel (Kernels::groups): each cycle of period_ outputs
  // (whole periods of L, after which the phases repeat) in groups of width_
  // consecutive ones, the last one shorter where width_ does not divide the
  // cycle. Group t of a cycle is of type t, whatever the cycle, and an
  // output's sum never depends on how the work was cut.
  unsigned width_ = 0;        // 0: the one-output kernels
  unsigned period_ = 0;       // outputs per cycle
  unsigned gtypes_ = 0;       // groups per cycle
  unsigned nk_ = 0;           // coefficient steps per group
  GroupSteps steps_{};        // and how each lane sums them
  unsigned lead_ = 0;         // frames the last lane's window lies past the first's, at most
  float* gtable_ = nullptr;   // gtypes_ types of nk_ * width_ floats
  unsigned* lanedelta_ = nullptr;  // per type and lane: frames from the group's window to the lane's
  Group* groups_ = nullptr;
  unsigned cycle_ = 0;        // place in its period of the next output planned
  unsigned first_cycle_ = 0;  // and of the first output of the batch planned last,
  unsigned first_off_ = 0;    // where its window starts
  unsigned first_phase_ = 0;  // and its phase
  // Phase of the first output of group t of a cycle.
  unsigned long long group_phase(unsigned t) const {
    return (unsigned long long)t * width_ * step_ % nphase_;
  }

  // With the decimator, the history holds its output at half the rate and
  // the figures above are those of the second stage. Output n at input time
  // t = n * M / L is made once 2 * reach_ + floor(t) input frames have been
  // taken, as a single stage as long as both would make it: the output
  // count then follows from the input count alone, as without.
  Halfband pre_;
  unsigned reach_ = 0;          // input frames each output's window reaches past its time
  unsigned full_l_ = 0, full_m_ = 0;  // the whole conversion's L and M
  unsigned long long fed_ = 0;  // input frames taken since the start
  unsigned long long tf_ = 0;   // floor(t) of the next output
  unsigned tph_ = 0;            // and t's fraction, in units of 1 / full_l_
};

}  // namespace vorel
