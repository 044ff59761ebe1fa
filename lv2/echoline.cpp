// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// urn:sillage:echoline, the variable delay with feedback of echoline~, with
// a line of 5000 ms.
#include "echoline_core.h"
#include "plugin.h"
#include "plugins.h"

namespace sillage_lv2 {
namespace {

// Wraps one EchoLine whose line is sized once for the longest delay, 5000 ms; every control is
// read once per run and reaches the line as a number held for the whole block.
class EchoLinePlugin {
 public:
  static constexpr const char* kUri = "urn:sillage:echoline";
  static constexpr float kMaxMs = 5000;
  enum Port : uint32_t { kIn, kOut, kDelay, kFeedback, kFilter, kCoef, kInterpolate, kProtect };

  // Allocation and sizing both happen here, since run() may not allocate; a failed new or set_line
  // yields nullptr, which instantiate hands to the host as a refusal.
  static EchoLinePlugin* create(double rate, const LV2_Feature* const*) {
    EchoLinePlugin* p = new (std::nothrow) EchoLinePlugin;
    if (p && !p->delay_line_.set_line(kMaxMs, static_cast<float>(rate))) {
      delete p;
      return nullptr;
    }
    return p;
  }
  static const void* extension(const char*) { return nullptr; }

  void connect(uint32_t port, void* data) {
    switch (port) {
      case kIn: in_ = static_cast<const float*>(data); break;
      case kOut: out_ = static_cast<float*>(data); break;
      case kDelay: delay_.connect(data); break;
      case kFeedback: feedback_.connect(data); break;
      case kFilter: filter_.connect(data); break;
      case kCoef: coef_.connect(data); break;
      case kInterpolate: interpolate_.connect(data); break;
      case kProtect: protect_.connect(data); break;
      default: break;
    }
  }
  // Resetting on each activation starts every activated run from a reset line rather than from
  // what the previous run left in it.
  void activate() { delay_line_.reset(); }
  void run(uint32_t n) {
    // What the Pd object's messages set, then its two signal inlets.
    delay_line_.filter = filter_.on();
    delay_line_.coef = coef_.read();
    delay_line_.interpolate = interpolate_.on();
    delay_line_.protect = protect_.on();
    delay_line_.process(in_, Constant{delay_.read()}, Constant{feedback_.read()}, out_, static_cast<int>(n));
  }

 private:
  sillage::EchoLine delay_line_;
  const float* in_ = nullptr;
  float* out_ = nullptr;
  // Port defaults, used until the host supplies a finite value: a 500 ms delay and feedback 0.5.
  Control delay_{500};
  Control feedback_{0.5f};
  Control filter_{0};
  Control coef_{0.5f};
  Control interpolate_{1};
  Control protect_{1};
};

}  // namespace

const LV2_Descriptor* echoline_descriptor() { return descriptor<EchoLinePlugin>(); }

}  // namespace sillage_lv2
