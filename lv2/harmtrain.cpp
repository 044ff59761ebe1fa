// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// urn:sillage:harmtrain, the additive pulse-train oscillator of harmtrain~.
#include "harmtrain_core.h"
#include "plugin.h"
#include "plugins.h"

namespace sillage_lv2 {
namespace {

class HarmTrainPlugin {
 public:
  static constexpr const char* kUri = "urn:sillage:harmtrain";
  enum Port : uint32_t { kOut, kFrequency, kWidth, kHarmonics };

  static HarmTrainPlugin* create(double rate, const LV2_Feature* const*) {
    HarmTrainPlugin* p = new (std::nothrow) HarmTrainPlugin;
    if (p && !p->osc_.init(static_cast<float>(rate), sillage::HarmTrain::kDefaultHarmonics)) {
      delete p;
      return nullptr;
    }
    return p;
  }
  static const void* extension(const char*) { return nullptr; }

  void connect(uint32_t port, void* data) {
    if (port == kOut) out_ = static_cast<float*>(data);
    if (port == kFrequency) frequency_.connect(data);
    if (port == kWidth) width_.connect(data);
    if (port == kHarmonics) harmonics_.connect(data);
  }
  void activate() { osc_.reset(); }
  void run(uint32_t n) {
    // The count as the creation argument takes it: truncated, 1 to 256
    // (held at the nearer end here, where a host cannot be told off).
    const float h = harmonics_.read();
    const int count = h < 1 ? 1 : h > sillage::HarmTrain::kMaxHarmonics ? sillage::HarmTrain::kMaxHarmonics
                                                                          : static_cast<int>(h);
    if (count != osc_.harmonics()) osc_.set_harmonics(count);
    osc_.process(Constant{frequency_.read()}, Constant{width_.read()}, out_, static_cast<int>(n));
  }

 private:
  sillage::HarmTrain osc_;
  float* out_ = nullptr;
  Control frequency_{440};
  Control width_{0.5f};
  Control harmonics_{sillage::HarmTrain::kDefaultHarmonics};
};

}  // namespace

const LV2_Descriptor* harmtrain_descriptor() { return descriptor<HarmTrainPlugin>(); }

}  // namespace sillage_lv2
