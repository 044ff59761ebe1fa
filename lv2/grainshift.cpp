// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// urn:sillage:grainshift, the granular pitch shifter of grainshift~ with
// grains of 2048 samples; `speed` is the read increment.
#include "grainshift_core.h"
#include "plugin.h"
#include "plugins.h"

namespace sillage_lv2 {
namespace {

class GrainShiftPlugin {
 public:
  static constexpr const char* kUri = "urn:sillage:grainshift";
  enum Port : uint32_t { kIn, kOut, kSpeed };

  static GrainShiftPlugin* create(double, const LV2_Feature* const*) {
    GrainShiftPlugin* p = new (std::nothrow) GrainShiftPlugin;
    if (p && !p->shifter_.init(sillage::GrainShift::kDefaultGrain)) {
      delete p;
      return nullptr;
    }
    return p;
  }
  static const void* extension(const char*) { return nullptr; }

  void connect(uint32_t port, void* data) {
    if (port == kIn) in_ = static_cast<const float*>(data);
    if (port == kOut) out_ = static_cast<float*>(data);
    if (port == kSpeed) speed_.connect(data);
  }
  void activate() { shifter_.reset(); }
  void run(uint32_t n) { shifter_.process(in_, Constant{speed_.read()}, out_, static_cast<int>(n)); }

 private:
  sillage::GrainShift shifter_;
  const float* in_ = nullptr;
  float* out_ = nullptr;
  Control speed_{1};
};

}  // namespace

const LV2_Descriptor* grainshift_descriptor() { return descriptor<GrainShiftPlugin>(); }

}  // namespace sillage_lv2
