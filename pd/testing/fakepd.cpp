// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "fakepd.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

// The registration record of one class: the creation argument types that class_new read, each
// method by selector, and each method's first argument type, which send() uses to pick the
// signature a method is called with.
struct _class {
  t_symbol* name;
  size_t size;
  fakepd::Registered reg;
  std::vector<t_atomtype> create_args;
  std::map<std::string, t_method> methods;
  std::map<std::string, t_atomtype> arg_type;  // of each method's first argument
};

// Setting and firing a clock touches only this record: clock_delay is called
// from perform routines, where nothing may be allocated.
struct _clock {
  void* owner;
  t_method fn;
  // The only field clock_delay changes; run_clocks clears it before calling fn, so a routine that
  // arms its own clock again runs on the next call of run_clocks, not in the same pass.
  bool set;
};

// Points at the caller's vector, not a copy: it must outlive its definition, and samples written
// into it after define_array are what the object reads.
struct _garray {
  std::vector<t_word>* words;
};

namespace {
// Built on first use, so gensym works even before other statics exist. Each name maps to one
// t_symbol, so equal names give the same pointer, as in Pd.
std::map<std::string, std::unique_ptr<t_symbol>>& symbols() {
  static std::map<std::string, std::unique_ptr<t_symbol>> s;
  return s;
}
std::map<std::string, std::unique_ptr<_class>>& classes() {
  static std::map<std::string, std::unique_ptr<_class>> c;
  return c;
}
// Keyed by the interned symbol, so pd_findbyclass finds an array by the pointer gensym returns for
// its name.
std::map<t_symbol*, _garray> arrays;
// Every live clock in creation order, the order run_clocks fires them in.
std::vector<_clock*> clocks;
// Only its address matters: garray_class points here and pd_findbyclass compares against it.
_class array_class;
// Outlet and inlet handles are these counters cast to pointers, starting at 1, so each is distinct
// and non-null and is never dereferenced.
int outlet_count;
int inlet_count;

// Output past 999 characters is cut off; vsnprintf still ends the buffer with a terminator.
std::string format(const char* fmt, va_list ap) {
  char buf[1000];
  vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}
}  // namespace

namespace fakepd {
float samplerate;
std::vector<std::string> console;
std::vector<std::string> sent;
std::vector<Installed> installed;

// Finds the class that owns this record by comparing addresses; an unknown selector throws
// std::out_of_range from at().
t_method Registered::method(const char* selector) const {
  for (auto& [name, c] : classes())
    if (&c->reg == this) return c->methods.at(selector);
  throw std::logic_error("unregistered class");
}

const Registered& find_class(const char* name) { return classes().at(name)->reg; }

// The t_signal records are local and die on return, so a dsp method must copy what it needs, as
// dsp_add does. The vectors must stay alive and unresized, since installed routines keep their
// data pointers. The class is read from the object's first word, where pd_new put it.
void start_dsp(void* obj, float sr, std::vector<std::vector<t_sample>>& vectors) {
  std::vector<t_signal> sigs(vectors.size());
  std::vector<t_signal*> sp;
  for (size_t i = 0; i < vectors.size(); i++) {
    sigs[i].s_n = static_cast<int>(vectors[i].size());
    sigs[i].s_vec = vectors[i].data();
    sigs[i].s_sr = sr;
    sp.push_back(&sigs[i]);
  }
  installed.clear();
  t_class* c = *static_cast<t_class**>(obj);
  as<void (*)(void*, t_signal**)>(c->methods.at("dsp"))(obj, sp.data());
}

void define_array(const char* name, std::vector<t_word>& words) { arrays[gensym(name)] = {&words}; }
void forget_array(const char* name) { arrays.erase(gensym(name)); }

void* create_from_list(const char* name, int argc, t_atom* argv) {
  return as<void* (*)(t_symbol*, int, t_atom*)>(find_class(name).create)(gensym(name), argc, argv);
}

// Only the first installed routine runs each block, and only the last vector is collected.
std::vector<t_sample> play(void* obj, float rate, Vectors& vectors, int blocks,
                           const std::function<void(Vectors&)>& fill) {
  start_dsp(obj, rate, vectors);
  std::vector<t_sample> out;
  for (int b = 0; b < blocks; b++) {
    fill(vectors);
    installed.at(0).run();
    out.insert(out.end(), vectors.back().begin(), vectors.back().end());
  }
  return out;
}

// For example tapnote~'s "mute" was registered with A_FLOAT, so send(x, "mute", {1}) calls
// tapnote_mute(x, 1); an A_FLOAT method sent no arguments gets 0. A selector with no recorded
// type, such as "bang", is called with the object alone.
void send(void* obj, const char* selector, const std::vector<float>& args) {
  t_class* c = *static_cast<t_class**>(obj);
  const t_method fn = c->methods.at(selector);
  const auto type = c->arg_type.find(selector);
  if (type == c->arg_type.end() || type->second == A_NULL) {
    as<void (*)(void*)>(fn)(obj);
  } else if (type->second == A_FLOAT) {
    as<void (*)(void*, t_floatarg)>(fn)(obj, args.empty() ? 0 : args[0]);
  } else if (type->second == A_GIMME) {
    std::vector<t_atom> atoms(args.size());
    for (size_t i = 0; i < args.size(); i++) SETFLOAT(&atoms[i], args[i]);
    as<void (*)(void*, t_symbol*, int, t_atom*)>(fn)(obj, gensym(selector), static_cast<int>(atoms.size()),
                                                     atoms.data());
  } else {
    throw std::logic_error(std::string("no way to send ") + selector);
  }
}

// Missing floats read as 0. For tapnote~, registered as A_SYMBOL, A_FLOAT, A_FLOAT,
// create("tapnote~", {1, 10}, "rt_table") calls tapnote_new(gensym("rt_table"), 1, 10). A_GIMME
// classes ignore `symbol`.
void* create(const char* name, const std::vector<float>& args, const char* symbol) {
  const _class& c = *classes().at(name);
  const auto& types = c.create_args;
  auto f = [&](size_t i) -> t_floatarg { return i < args.size() ? args[i] : 0; };
  if (types.empty()) return as<void* (*)(void)>(c.reg.create)();
  if (types[0] == A_GIMME) {
    std::vector<t_atom> atoms(args.size());
    for (size_t i = 0; i < args.size(); i++) SETFLOAT(&atoms[i], args[i]);
    return create_from_list(name, static_cast<int>(atoms.size()), atoms.data());
  }
  if (types.size() == 1 && (types[0] == A_FLOAT || types[0] == A_DEFFLOAT))
    return as<void* (*)(t_floatarg)>(c.reg.create)(f(0));
  if (types.size() == 1 && (types[0] == A_SYMBOL || types[0] == A_DEFSYM))
    return as<void* (*)(t_symbol*)>(c.reg.create)(gensym(symbol));
  if (types.size() == 3 && types[0] == A_SYMBOL && types[1] == A_FLOAT && types[2] == A_FLOAT)
    return as<void* (*)(t_symbol*, t_floatarg, t_floatarg)>(c.reg.create)(gensym(symbol), f(0), f(1));
  throw std::logic_error(std::string("no way to create ") + name);
}

std::vector<std::string> float_methods(const char* name) {
  std::vector<std::string> out;
  for (const auto& [selector, type] : classes().at(name)->arg_type)
    if (type == A_FLOAT) out.push_back(selector);
  return out;
}

int run_clocks() {
  int ran = 0;
  for (_clock* k : clocks) {
    if (!k->set) continue;
    k->set = false;
    as<void (*)(void*)>(k->fn)(k->owner);
    ran++;
  }
  return ran;
}

// The 256-byte buffer cuts `initial` to 255 characters.
std::string assist(void* obj, const char* name, long kind, long index, const char* initial) {
  char buf[256];
  snprintf(buf, sizeof buf, "%s", initial);
  as<void (*)(void*, void*, long, long, char*)>(find_class(name).method("assist"))(obj, nullptr, kind, index, buf);
  return buf;
}
}  // namespace fakepd

extern "C" {
t_class* garray_class = &array_class;

// symbols()[s] inserts an empty slot the first time a name is seen; s_name then points at the
// map's own key, which keeps its address as the map grows.
t_symbol* gensym(const char* s) {
  auto& slot = symbols()[s];
  if (!slot) {
    slot.reset(new t_symbol{});
    slot->s_name = symbols().find(s)->first.c_str();
  }
  return slot.get();
}

// m_pd.h fixes these signatures: the last named parameter is an enum, which
// clang warns about for va_start; it travels as an int all the same.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif
// Calling it again for the same name replaces the stored record. The argument list ends at A_NULL,
// and each type is read as int because an enum passed through varargs is promoted.
t_class* class_new(t_symbol* name, t_newmethod create, t_method free, size_t size, int, t_atomtype arg1, ...) {
  auto& c = classes()[name->s_name];
  c.reset(new _class{name, size, {create, free}, {}, {}, {}});
  va_list ap;
  va_start(ap, arg1);
  for (int t = arg1; t != A_NULL; t = va_arg(ap, int)) c->create_args.push_back(static_cast<t_atomtype>(t));
  va_end(ap);
  return c.get();
}

// Only the first argument type is kept; the rest of the list is never read. Adding a selector
// again replaces its method.
void class_addmethod(t_class* c, t_method fn, t_symbol* sel, t_atomtype arg1, ...) {
  c->methods[sel->s_name] = fn;
  c->arg_type[sel->s_name] = arg1;
}
void class_domainsignalin(t_class*, int) {}
// The parentheses keep any function-like macro of this name from expanding.
void(class_addbang)(t_class* c, t_method fn) { c->methods["bang"] = fn; }
const char* class_getname(const t_class* c) { return c->name->s_name; }

// Zero-filled, of the size class_new recorded, with the class pointer in the first word, as every
// Pd object begins with its t_pd.
t_pd* pd_new(t_class* c) {
  t_pd* x = static_cast<t_pd*>(calloc(1, c->size));
  *x = c;
  return x;
}

// The class's free routine runs before the memory goes.
void pd_free(t_pd* x) {
  if ((*x)->reg.free) reinterpret_cast<void (*)(t_pd*)>(reinterpret_cast<void (*)(void)>((*x)->reg.free))(x);
  free(x);
}

t_outlet* outlet_new(t_object*, t_symbol*) { return reinterpret_cast<t_outlet*>(++outlet_count); }

// A request for 0 bytes still gets one byte, so the result is not null when calloc succeeds.
void* getbytes(size_t n) { return calloc(n ? n : 1, 1); }
void freebytes(void* p, size_t) { free(p); }

// Extra inlets are only counted; nothing here delivers to them.
t_inlet* inlet_new(t_object*, t_pd*, t_symbol*, t_symbol*) { return reinterpret_cast<t_inlet*>(++inlet_count); }
t_inlet* signalinlet_new(t_object*, t_float) { return reinterpret_cast<t_inlet*>(++inlet_count); }

t_symbol s_ = {"", nullptr, nullptr};
t_symbol s_signal = {"signal", nullptr, nullptr};

void post(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fakepd::console.push_back(format(fmt, ap));
  va_end(ap);
}

void pd_error(const void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fakepd::console.push_back("error: " + format(fmt, ap));
  va_end(ap);
}

t_float sys_getsr(void) { return fakepd::samplerate; }

// words[0] is a placeholder, so words[1..n] line up with what the perform routine reads as
// w[1]..w[n]; tapnote~ passes n = 3 and returns w + 4.
void dsp_add(t_perfroutine f, int n, ...) {
  fakepd::Installed in{f, {0}};
  va_list ap;
  va_start(ap, n);
  for (int i = 0; i < n; i++) in.words.push_back(va_arg(ap, t_int));
  va_end(ap);
  fakepd::installed.push_back(in);
}

void dsp_addv(t_perfroutine f, int n, t_int* vec) {
  fakepd::Installed in{f, {0}};
  in.words.insert(in.words.end(), vec, vec + n);
  fakepd::installed.push_back(in);
}

// Zeroes the buffer once, now, instead of adding a routine to the chain.
void dsp_add_zero(t_sample* out, int n) { std::memset(out, 0, sizeof(t_sample) * n); }

// Only arrays are found; any other class gives null.
t_pd* pd_findbyclass(t_symbol* s, const t_class* c) {
  auto it = arrays.find(s);
  return (c == &array_class && it != arrays.end()) ? reinterpret_cast<t_pd*>(&it->second) : nullptr;
}

// Always succeeds, handing out the caller's vector directly.
int garray_getfloatwords(t_garray* a, int* size, t_word** vec) {
  *size = static_cast<int>(a->words->size());
  *vec = a->words->data();
  return 1;
}

void garray_usedindsp(t_garray*) {}
void garray_redraw(t_garray*) {}

t_clock* clock_new(void* owner, t_method fn) {
  t_clock* k = new _clock{owner, fn, false};
  clocks.push_back(k);
  return k;
}
// The delay is ignored and only the flag is set, so a perform routine can call this without
// allocating.
void clock_delay(t_clock* k, double) { k->set = true; }
void clock_unset(t_clock* k) { k->set = false; }
// Removed from the list, so run_clocks no longer sees it.
void clock_free(t_clock* k) {
  clocks.erase(std::find(clocks.begin(), clocks.end(), k));
  delete k;
}

void outlet_bang(t_outlet*) { fakepd::sent.push_back("bang"); }
void outlet_float(t_outlet*, t_float f) { fakepd::sent.push_back("float " + std::to_string(f)); }

t_float atom_getfloat(const t_atom* a) { return a->a_type == A_FLOAT ? a->a_w.w_float : 0; }

// A missing or non-float argument reads as 0: a three-atom note list gives tapnote~ an amplitude
// of 0.
t_float atom_getfloatarg(int which, int argc, const t_atom* argv) {
  if (which < 0 || which >= argc || argv[which].a_type != A_FLOAT) return 0;
  return argv[which].a_w.w_float;
}

t_symbol* atom_getsymbolarg(int which, int argc, const t_atom* argv) {
  // The empty symbol stands for a missing or non-symbol argument.
  if (which < 0 || which >= argc || argv[which].a_type != A_SYMBOL) return &s_;
  return argv[which].a_w.w_symbol;
}
}
