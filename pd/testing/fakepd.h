// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// A stand-in for the few Pd host calls an external makes, for the cases the
// real pd cannot produce (a sample rate of 0 at creation). Link fakepd.cpp
// and the external's source into a test; call its setup entry, then drive
// the class it registered.
#pragma once

#include <m_pd.h>

#include <functional>
#include <string>
#include <vector>

namespace fakepd {

extern float samplerate;                 // what sys_getsr() answers
extern std::vector<std::string> console; // post and pd_error lines, as pd prints them

struct Registered {
  t_newmethod create;
  t_method free;
  t_method method(const char* selector) const;
};

const Registered& find_class(const char* name);

// One perform routine as installed by the object's "dsp" method.
struct Installed {
  t_perfroutine perform;
  std::vector<t_int> words;   // words[0] is unused, as in Pd's chain
  void run() { perform(words.data()); }
};
extern std::vector<Installed> installed;

// Calls the object's "dsp" method with one vector per inlet and outlet.
void start_dsp(void* obj, float sr, std::vector<std::vector<t_sample>>& vectors);

// A float array known by `name` to pd_findbyclass.
void define_array(const char* name, std::vector<t_word>& words);
// The array is gone, as when its patch is closed.
void forget_array(const char* name);

// Pd stores every routine as a generic pointer; call it with its real type.
template <typename F, typename G>
F as(G fn) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(fn));
}

using Vectors = std::vector<std::vector<t_sample>>;

// An instance of a class whose creation routine takes its arguments as a
// list (A_GIMME), at the current `samplerate`.
void* create_from_list(const char* name, int argc = 0, t_atom* argv = nullptr);

// Starts DSP at `rate` with `vectors`, then runs `blocks` blocks, calling
// fill(vectors) before each; returns what the last vector (the outlet)
// held after each block, one after the other.
std::vector<t_sample> play(void* obj, float rate, Vectors& vectors, int blocks,
                           const std::function<void(Vectors&)>& fill);

// Sends a message with float arguments to an object, the way Pd calls the
// method for the argument types its class registered (A_NULL, A_FLOAT or
// A_GIMME, or the bang method for "bang").
void send(void* obj, const char* selector, const std::vector<float>& args = {});

// An instance of any class, its creation routine called for the argument
// types the class registered (A_GIMME, A_FLOAT, A_DEFFLOAT, A_SYMBOL,
// A_DEFSYM): `symbol` fills a symbol argument, `args` the floats in order.
void* create(const char* name, const std::vector<float>& args = {}, const char* symbol = "");

// The selectors of a class's methods that take one float (A_FLOAT).
std::vector<std::string> float_methods(const char* name);

// Clocks set (clock_delay) since the last call have their routines run, as
// Pd's scheduler does after the DSP tick; returns how many ran.
int run_clocks();

// What the objects sent from their control outlets, as "bang" or "float <v>".
extern std::vector<std::string> sent;

// What the class's "assist" method writes for inlet (kind 1) or outlet
// (kind 2) `index`, into a buffer that starts as `initial`.
std::string assist(void* obj, const char* name, long kind, long index, const char* initial = "");

}  // namespace fakepd
