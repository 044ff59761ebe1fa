// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// urn:sillage:warpsine, the phase-warped sine oscillator of warpsine~.
#include "plugin.h"
#include "plugins.h"
#include "warpsine_core.h"

namespace sillage_lv2 {
namespace {

// A generator with no audio input: only an output port and two controls.
class WarpSinePlugin {
 public:
  static constexpr const char* kUri = "urn:sillage:warpsine";
  enum Port : uint32_t { kOut, kFrequency, kSlope };

  static WarpSinePlugin* create(double rate, const LV2_Feature* const*) {
    WarpSinePlugin* p = new (std::nothrow) WarpSinePlugin;
    // init takes the sample rate; if it fails the half-built object is deleted and nullptr tells
    // the host the instance was refused.
    if (p && !p->osc_.init(static_cast<float>(rate))) {
      delete p;
      return nullptr;
    }
    return p;
  }
  static const void* extension(const char*) { return nullptr; }

  void connect(uint32_t port, void* data) {
    if (port == kOut) out_ = static_cast<float*>(data);
    if (port == kFrequency) frequency_.connect(data);
    if (port == kSlope) slope_.connect(data);
  }
  void activate() { osc_.reset(); }
  void run(uint32_t n) {
    // Frequency and slope are each read once, so a change made during a block is heard from the
    // next run; until the host gives a finite value they stay at 440 and 0.
    osc_.process(Constant{frequency_.read()}, Constant{slope_.read()}, out_, static_cast<int>(n));
  }

 private:
  sillage::WarpSine osc_;
  float* out_ = nullptr;
  Control frequency_{440};
  Control slope_{0};
};

}  // namespace

const LV2_Descriptor* warpsine_descriptor() { return descriptor<WarpSinePlugin>(); }

}  // namespace sillage_lv2
