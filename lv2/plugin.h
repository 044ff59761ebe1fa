// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// What the plugins of the bundle share: the LV2 entry points made from one
// small class per plugin, controls that keep their last finite value, and
// a control seen by a signal processor as a constant signal.
#pragma once

#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

// run() and a worker's reply are marked SILLAGE_NONBLOCKING; schedule_work,
// a pointer the host gave, goes through SILLAGE_UNSEEN_CALL.
#include "nonblocking_marker.h"

namespace sillage_lv2 {

// A control value where the Pd object reads a signal vector: every sample
// of the block sees the same number.
struct Constant {
  float value;
  float operator[](int) const { return value; }
};

// A control input port. The host's value is taken at the start of each run;
// one that is not a finite number never reaches the processor, which goes on
// with the last finite value (at first the port's default).
class Control {
 public:
  explicit Control(float initial) : value_(initial) {}
  void connect(void* data) { port_ = static_cast<const float*>(data); }
  float read() {
    if (port_ && std::isfinite(*port_)) value_ = *port_;
    return value_;
  }
  // LV2 toggles: above 0 is on.
  bool on() { return read() > 0; }

 private:
  const float* port_ = nullptr;
  float value_;
};

// The descriptor of plugin class P, which provides:
//   static constexpr const char* kUri;
//   static P* create(double rate, const LV2_Feature* const* features);  // nullptr: refused
//   void connect(uint32_t port, void* data);
//   void activate();
//   void run(uint32_t n);
//   static const void* extension(const char* uri);
// create() and activate() may allocate; run() may not.
template <class P>
const LV2_Descriptor* descriptor() {
  struct Glue {
    static LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                                  const LV2_Feature* const* features) {
      if (!(rate >= 1 && rate <= 1e7)) return nullptr;  // no rate the processors can work at
      return P::create(rate, features);
    }
    static void connect(LV2_Handle h, uint32_t port, void* data) { static_cast<P*>(h)->connect(port, data); }
    static void activate(LV2_Handle h) { static_cast<P*>(h)->activate(); }
    static void run(LV2_Handle h, uint32_t n) SILLAGE_NONBLOCKING { static_cast<P*>(h)->run(n); }
    static void deactivate(LV2_Handle) {}
    static void cleanup(LV2_Handle h) { delete static_cast<P*>(h); }
    static const void* extension(const char* uri) { return P::extension(uri); }
  };
  static const LV2_Descriptor d = {P::kUri,          Glue::instantiate, Glue::connect,
                                   Glue::activate,   Glue::run,         Glue::deactivate,
                                   Glue::cleanup,    Glue::extension};
  return &d;
}

// The feature with this URI among those the host offers, or nullptr.
inline const void* find_feature(const LV2_Feature* const* features, const char* uri) {
  for (; features && *features; features++)
    if (std::strcmp((*features)->URI, uri) == 0) return (*features)->data;
  return nullptr;
}

}  // namespace sillage_lv2
