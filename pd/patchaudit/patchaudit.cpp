// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// patchaudit: on a bang, walks the object boxes of one patch (or of every
// open top-level patch) and reports each box whose object failed to create,
// as "not-created" (the host knows that class: its creation failed) or
// "not-found" (no creator of that name), followed by the box's atoms.
#include <m_pd.h>
#include <g_canvas.h>

#include <cstdlib>
#include <cstring>

#include "sillage_pd.h"

// The class pd leaves behind in a box whose object failed to create. Pd
// exports it but its installed headers do not declare it.
extern "C" t_class* text_class;

namespace {

const char* const kName = "patchaudit";

t_class* patchaudit_class;

// One bang in progress on an instance. The free routine clears `alive` in
// every frame, so a bang whose report made the patch delete the object
// sends nothing more and never touches it again.
struct BangFrame {
  bool alive;
  BangFrame* outer;  // a bang sent back into the object while reporting
};

struct t_patchaudit {
  t_object x_obj;
  t_outlet* out;
  t_canvas* canvas;  // null: every top-level canvas
  int verbose;
  BangFrame* bangs;  // innermost bang in progress, or null
};

// A broken box as found by the walk: why, and a copy of its atoms. The box
// itself may be gone by the time its report is sent.
struct Finding {
  t_symbol* why;
  int argc;
  t_atom* argv;
};

struct Findings {
  Finding* items = nullptr;
  int count = 0;
  int capacity = 0;
  bool out_of_memory = false;

  ~Findings() {
    for (int i = 0; i < count; i++) free(items[i].argv);
    free(items);
  }

  void add(t_symbol* why, int argc, const t_atom* argv) {
    if (count == capacity) {
      int more = capacity ? 2 * capacity : 16;
      void* grown = realloc(items, sizeof(Finding) * static_cast<size_t>(more));
      if (!grown) {
        out_of_memory = true;
        return;
      }
      items = static_cast<Finding*>(grown);
      capacity = more;
    }
    t_atom* copy = nullptr;
    if (argc > 0) {
      // Symbols are interned for the life of Pd, so copying the atoms is enough.
      copy = static_cast<t_atom*>(malloc(sizeof(t_atom) * static_cast<size_t>(argc)));
      if (!copy) {
        out_of_memory = true;
        return;
      }
      memcpy(copy, argv, sizeof(t_atom) * static_cast<size_t>(argc));
    }
    items[count++] = Finding{why, argc, copy};
  }
};

bool ends_with(const char* s, const char* suffix) {
  size_t n = strlen(s), m = strlen(suffix);
  return n >= m && strcmp(s + n - m, suffix) == 0;
}

// "not-created" when the host has a creator for the box's first word.
bool creator_known(int argc, const t_atom* argv) {
  if (argc < 1 || !argv || !pd_objectmaker) return false;
  t_symbol* s = atom_getsymbol(&argv[0]);
  return s && zgetfn(&pd_objectmaker, s) != nullptr;
}

void note(t_patchaudit* x, t_object* box, Findings* found) {
  t_binbuf* b = box->te_binbuf;
  int argc = b ? binbuf_getnatom(b) : 0;
  t_atom* argv = b ? binbuf_getvec(b) : nullptr;
  if (x->verbose && b) {
    char* text = nullptr;
    int length = 0;
    binbuf_gettext(b, &text, &length);
    // The text is not zero-terminated: print exactly its length.
    pd_error(box, "[%.*s] broken object!", length, text ? text : "");
    if (text) freebytes(text, static_cast<size_t>(length));
  }
  const char* why = creator_known(argc, argv) ? "not-created" : "not-found";
  found->add(gensym(why), argc, argv);
}

// Only reads the patch: nothing is sent while the walk follows the boxes'
// links, since whatever a report triggers may delete boxes under it.
void patchaudit_walk(t_patchaudit* x, t_canvas* canvas, Findings* found) {
  if (!canvas || !canvas->gl_name || !*canvas->gl_name->s_name) return;
  for (t_gobj* g = canvas->gl_list; g; g = g->g_next) {
    t_object* box = pd_checkobject(&g->g_pd);
    if (!box || box->te_type != T_OBJECT) continue;
    if (pd_class(&g->g_pd) == canvas_class)
      patchaudit_walk(x, reinterpret_cast<t_canvas*>(g), found);  // at its place in the parent
    else if (pd_class(&g->g_pd) == text_class)
      note(x, box, found);
  }
}

void patchaudit_bang(t_patchaudit* x) {
  Findings found;
  if (x->canvas) {
    patchaudit_walk(x, x->canvas, &found);
  } else {
    for (t_canvas* c = pd_getcanvaslist(); c; c = c->gl_next) {
      // Pd keeps the templates of its built-in structures in hidden
      // top-level canvases named "..._template".
      if (!c->gl_name || !*c->gl_name->s_name || ends_with(c->gl_name->s_name, "_template")) continue;
      patchaudit_walk(x, c, &found);
    }
  }
  if (found.out_of_memory) pd_error(x, "%s: out of memory, some broken boxes not reported", kName);

  BangFrame frame{true, x->bangs};
  x->bangs = &frame;
  for (int i = 0; i < found.count && frame.alive; i++)
    outlet_anything(x->out, found.items[i].why, found.items[i].argc, found.items[i].argv);
  if (frame.alive) x->bangs = frame.outer;
}

void patchaudit_verbose(t_patchaudit* x, t_floatarg f) { x->verbose = sillage_pd::trunc_int(f); }

void patchaudit_free(t_patchaudit* x) {
  for (BangFrame* f = x->bangs; f; f = f->outer) f->alive = false;
  outlet_free(x->out);
}

void* patchaudit_new(t_symbol*, int argc, t_atom* argv) {
  t_patchaudit* x = reinterpret_cast<t_patchaudit*>(pd_new(patchaudit_class));
  x->out = outlet_new(&x->x_obj, nullptr);
  x->verbose = 0;
  x->canvas = nullptr;
  x->bangs = nullptr;
  if (argc == 1 && argv[0].a_type == A_FLOAT) {
    int depth = sillage_pd::trunc_int(argv[0].a_w.w_float);
    if (depth >= 0) {
      t_glist* current = canvas_getcurrent();
      t_canvas* c = current ? glist_getcanvas(current) : nullptr;
      // Each step goes one patch up; above a top-level patch there is none,
      // and then every top-level patch is audited.
      for (int i = 0; i < depth && c; i++) c = c->gl_owner;
      x->canvas = c;
    }
  }
  return x;
}

}  // namespace

SILLAGE_PD_SETUP patchaudit_setup(void) {
  verbose(0, "%s 0.2", "[patchaudit]");
  verbose(0, "\t         against Pd version %d.%d-%d", 0, 46, 7);
  int major = 0, minor = 0, bugfix = 0;
  sys_getversion(&major, &minor, &bugfix);
  if (major < 0 || (major == 0 && minor < 46) || (major == 0 && minor == 46 && bugfix < 7))
    verbose(0, "\tNOTE: you are running an older version of Pd!");
  patchaudit_class = class_new(gensym(kName), SILLAGE_NEWMETHOD(patchaudit_new),
                               SILLAGE_METHOD(patchaudit_free), sizeof(t_patchaudit), 0, A_GIMME, A_NULL);
  class_addbang(patchaudit_class, SILLAGE_METHOD(patchaudit_bang));
  class_addmethod(patchaudit_class, SILLAGE_METHOD(patchaudit_verbose), gensym("verbose"), A_FLOAT, A_NULL);
  post("%s - sillage patch utilities, %s", kName, SILLAGE_VERSION);
}
