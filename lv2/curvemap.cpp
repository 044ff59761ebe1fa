// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// urn:sillage:curvemap, the Chebyshev waveshaper of curvemap~ with the
// weights of T1 ... T8 as controls (T0 stays 0).
//
// A new set of weights needs a new 65536-point table, which costs far more
// than an audio period. Where the host offers the worker extension the
// table is made on the host's worker thread while run() goes on with the
// function in use, and taken into use, by trading two pointers, at the
// worker's reply; one job is in flight at a time, and weights that moved on
// meanwhile are built next. A host without a worker gets the table made
// inside run(), a bounded cost (8 polynomials) that the benchmark measures.
#include <lv2/worker/worker.h>

#include <cstring>

#include "curvemap_core.h"
#include "plugin.h"
#include "plugins.h"

namespace sillage_lv2 {
namespace {

class CurveMapPlugin {
 public:
  static constexpr const char* kUri = "urn:sillage:curvemap";
  enum Port : uint32_t { kIn, kOut, kH1 };
  static constexpr int kOrders = 9;  // T0 ... T8; T0 has no control and stays 0

  struct Weights {
    float w[kOrders];
    bool operator==(const Weights& o) const { return std::memcmp(w, o.w, sizeof w) == 0; }
  };

  static CurveMapPlugin* create(double, const LV2_Feature* const* features) {
    CurveMapPlugin* p = new (std::nothrow) CurveMapPlugin;
    if (!p) return nullptr;
    if (!p->shaper_.init()) {
      delete p;
      return nullptr;
    }
    p->schedule_ = static_cast<const LV2_Worker_Schedule*>(find_feature(features, LV2_WORKER__schedule));
    p->handled_ = p->wanted();  // the ports' defaults: h1 = 1
    p->shaper_.update(p->handled_.w, kOrders);
    return p;
  }

  static const void* extension(const char* uri) {
    static const LV2_Worker_Interface worker = {work, work_response, nullptr};
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &worker : nullptr;
  }

  void connect(uint32_t port, void* data) {
    if (port == kIn) in_ = static_cast<const float*>(data);
    if (port == kOut) out_ = static_cast<float*>(data);
    if (port >= kH1 && port < kH1 + kOrders - 1) h_[port - kH1].connect(data);
  }
  void activate() {}
  void run(uint32_t n) {
    const Weights now = wanted();
    if (!(now == handled_) && !busy_) {
      if (schedule_) {
        if (schedule_->schedule_work(schedule_->handle, sizeof now, &now) == LV2_WORKER_SUCCESS) {
          busy_ = true;
          in_flight_ = now;
        }
      } else {
        shaper_.update(now.w, kOrders);  // a flat function keeps the one in use
        handled_ = now;
      }
    }
    shaper_.process(in_, out_, static_cast<int>(n));
  }

 private:
  Weights wanted() {
    Weights w;
    w.w[0] = 0;
    for (int k = 1; k < kOrders; k++) w.w[k] = h_[k - 1].read();
    return w;
  }

  // Worker thread: makes the table in the spare slot, which run() never reads.
  static LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond,
                                LV2_Worker_Respond_Handle rh, uint32_t size, const void* data) {
    auto* p = static_cast<CurveMapPlugin*>(h);
    if (size != sizeof(Weights)) return LV2_WORKER_ERR_UNKNOWN;
    Weights w;
    std::memcpy(&w, data, sizeof w);
    const bool built = p->shaper_.build(w.w, kOrders);
    return respond(rh, sizeof built, &built);
  }

  // Audio thread, between runs: the new function into use.
  static LV2_Worker_Status work_response(LV2_Handle h, uint32_t size, const void* data) {
    auto* p = static_cast<CurveMapPlugin*>(h);
    bool built = false;
    if (size == sizeof built) std::memcpy(&built, data, sizeof built);
    if (built) p->shaper_.take_built();
    p->handled_ = p->in_flight_;
    p->busy_ = false;
    return LV2_WORKER_SUCCESS;
  }

  sillage::CurveMap shaper_;
  const LV2_Worker_Schedule* schedule_ = nullptr;
  const float* in_ = nullptr;
  float* out_ = nullptr;
  Control h_[kOrders - 1] = {Control{1}, Control{0}, Control{0}, Control{0},
                             Control{0}, Control{0}, Control{0}, Control{0}};
  Weights handled_{};    // the weights last built (or found flat)
  Weights in_flight_{};  // the weights the worker is building
  bool busy_ = false;
};

}  // namespace

const LV2_Descriptor* curvemap_descriptor() { return descriptor<CurveMapPlugin>(); }

}  // namespace sillage_lv2
