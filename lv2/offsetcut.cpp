// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// urn:sillage:offsetcut, the DC-removing high-pass filter of offsetcut~.
#include "offsetcut_core.h"
#include "plugin.h"
#include "plugins.h"

namespace sillage_lv2 {
namespace {

// Holds only the filter and the two audio buffers; there are no controls, so run() needs nothing
// but connected in_ and out_.
class OffsetCutPlugin {
 public:
  static constexpr const char* kUri = "urn:sillage:offsetcut";
  enum Port : uint32_t { kIn, kOut };

  // The rate and features go unused; the only refusal is a failed allocation, returned as nullptr.
  static OffsetCutPlugin* create(double, const LV2_Feature* const*) { return new (std::nothrow) OffsetCutPlugin; }
  static const void* extension(const char*) { return nullptr; }

  void connect(uint32_t port, void* data) {
    if (port == kIn) in_ = static_cast<const float*>(data);
    if (port == kOut) out_ = static_cast<float*>(data);
  }
  // Each activation resets the filter's state.
  void activate() { filter_.reset(); }
  // The host's buffers go straight to the filter for all n samples.
  void run(uint32_t n) { filter_.process(in_, out_, static_cast<int>(n)); }

 private:
  sillage::OffsetCut filter_;
  const float* in_ = nullptr;
  float* out_ = nullptr;
};

}  // namespace

const LV2_Descriptor* offsetcut_descriptor() { return descriptor<OffsetCutPlugin>(); }

}  // namespace sillage_lv2
