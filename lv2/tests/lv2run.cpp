// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// A small LV2 host on lilv for the tests and the benchmark: runs one plugin
// over raw 32-bit float samples in blocks of a chosen size, for plugins with
// or without an audio input, and offers the worker extension.
//
//   lv2run URI [-i IN.f32] [-n FRAMES] [-o OUT.f32] [-r RATE] [-b BLOCK]
//          [-c SYMBOL VALUE]... [-s FRAME SYMBOL VALUE]... [-w] [--bench SECONDS]
//
// -i: the audio input (raw little-endian floats); -n: frames to produce
// when there is no input; -b: frames per run() (default 64); -c: a control's
// value from the start; -s: a control's value from frame FRAME on (the run
// that would span it is cut there); -w: offer the
// worker, whose jobs run at once in the calling thread and whose replies
// reach the plugin after the run() that asked, as a host's worker thread
// would at the earliest. --bench: run repeatedly for about SECONDS and print
// "ns_per_sample <figure>" instead of writing the output.
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

int fail(const std::string& message) {
  fprintf(stderr, "lv2run: %s\n", message.c_str());
  return 1;
}

bool read_floats(const char* path, std::vector<float>& out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  float buf[4096];
  size_t got;
  while ((got = fread(buf, sizeof(float), 4096, f)) > 0) out.insert(out.end(), buf, buf + got);
  fclose(f);
  return true;
}

// URIDs for the worker's sake (it requires a map); numbers in order of asking.
std::map<std::string, LV2_URID> uris;
LV2_URID map_uri(LV2_URID_Map_Handle, const char* uri) {
  auto it = uris.find(uri);
  if (it != uris.end()) return it->second;
  const LV2_URID id = static_cast<LV2_URID>(uris.size() + 1);
  uris[uri] = id;
  return id;
}

// The worker: a job runs as soon as it is scheduled; its replies wait for
// the end of the current run().
struct Worker {
  const LV2_Worker_Interface* iface = nullptr;
  LV2_Handle handle = nullptr;
  std::vector<std::vector<char>> replies;
  int jobs = 0;

  static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    auto* w = static_cast<Worker*>(h);
    const char* bytes = static_cast<const char*>(data);
    w->replies.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
  }
  static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
    auto* w = static_cast<Worker*>(h);
    w->jobs++;
    return w->iface->work(w->handle, respond, w, size, data);
  }
  void deliver() {
    for (auto& r : replies) iface->work_response(handle, static_cast<uint32_t>(r.size()), r.data());
    replies.clear();
    if (iface->end_run) iface->end_run(handle);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: lv2run URI [-i IN] [-n FRAMES] [-o OUT] [-r RATE] [-b BLOCK] "
                            "[-c SYMBOL VALUE]... [-w] [--bench SECONDS]");
  const char* uri = argv[1];
  const char *in_path = nullptr, *out_path = nullptr;
  long frames = -1, block = 64;
  double rate = 44100, bench = 0;
  bool use_worker = false;
  std::vector<std::pair<std::string, float>> controls;
  struct Change {
    long frame;
    std::string symbol;
    float value;
    uint32_t port;
  };
  std::vector<Change> changes;
  for (int i = 2; i < argc; i++) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "-i" && more) in_path = argv[++i];
    else if (a == "-o" && more) out_path = argv[++i];
    else if (a == "-n" && more) frames = atol(argv[++i]);
    else if (a == "-r" && more) rate = atof(argv[++i]);
    else if (a == "-b" && more) block = atol(argv[++i]);
    else if (a == "--bench" && more) bench = atof(argv[++i]);
    else if (a == "-w") use_worker = true;
    else if (a == "-c" && i + 2 < argc) {
      controls.emplace_back(argv[i + 1], strtof(argv[i + 2], nullptr));
      i += 2;
    } else if (a == "-s" && i + 3 < argc) {
      changes.push_back({atol(argv[i + 1]), argv[i + 2], strtof(argv[i + 3], nullptr), 0});
      i += 3;
    } else {
      return fail("unknown or incomplete option " + a);
    }
  }
  if (block < 1) return fail("block size must be at least 1");

  std::vector<float> input;
  if (in_path && !read_floats(in_path, input)) return fail(std::string("cannot read ") + in_path);
  if (in_path) frames = static_cast<long>(input.size());
  if (frames < 0) return fail("give an input (-i) or a length (-n)");

  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode* uri_node = lilv_new_uri(world, uri);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri_node);
  if (!plugin) return fail(std::string("no plugin ") + uri);

  LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
  LilvNode* input_port = lilv_new_uri(world, LV2_CORE__InputPort);

  const uint32_t nports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> values(nports, 0), mins(nports), maxs(nports), defaults(nports);
  lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
  auto find_port = [&](const std::string& symbol) {
    LilvNode* sym = lilv_new_string(world, symbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, sym);
    lilv_node_free(sym);
    return port;
  };
  for (const auto& c : controls)
    if (!find_port(c.first)) return fail("no control " + c.first);
  for (auto& c : changes) {
    const LilvPort* port = find_port(c.symbol);
    if (!port) return fail("no control " + c.symbol);
    c.port = lilv_port_get_index(plugin, port);
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) { return a.frame < b.frame; });

  LV2_URID_Map map = {nullptr, map_uri};
  LV2_Feature map_feature = {LV2_URID__map, &map};
  Worker worker;
  LV2_Worker_Schedule schedule = {&worker, Worker::schedule};
  LV2_Feature schedule_feature = {LV2_WORKER__schedule, &schedule};
  std::vector<const LV2_Feature*> features = {&map_feature};
  if (use_worker) features.push_back(&schedule_feature);
  features.push_back(nullptr);

  LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features.data());
  if (!instance) return fail(std::string("cannot instantiate ") + uri);
  if (use_worker) {
    worker.iface = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    worker.handle = lilv_instance_get_handle(instance);
    if (!worker.iface) return fail("the plugin has no worker interface");
  }

  std::vector<float> in_block(static_cast<size_t>(block)), out_block(static_cast<size_t>(block));
  bool has_input = false;
  for (uint32_t p = 0; p < nports; p++) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    const bool is_input = lilv_port_is_a(plugin, port, input_port);
    if (lilv_port_is_a(plugin, port, control)) {
      values[p] = defaults[p];
      const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
      for (const auto& [s, v] : controls)
        if (s == symbol) values[p] = v;
      lilv_instance_connect_port(instance, p, &values[p]);
    } else if (lilv_port_is_a(plugin, port, audio)) {
      if (is_input && has_input) return fail("more than one audio input");
      if (is_input) has_input = true;
      lilv_instance_connect_port(instance, p, is_input ? in_block.data() : out_block.data());
    } else {
      return fail("a port of a kind this host does not know");
    }
  }
  if (has_input != (in_path != nullptr))
    return fail(has_input ? "the plugin wants an input (-i)" : "the plugin takes no input");

  lilv_instance_activate(instance);
  std::vector<float> output(static_cast<size_t>(frames));
  const std::vector<float> start_values = values;
  auto run_all = [&]() {
    values = start_values;
    size_t next = 0;
    long m;
    for (long done = 0; done < frames; done += m) {
      while (next < changes.size() && changes[next].frame <= done) {
        values[changes[next].port] = changes[next].value;
        next++;
      }
      m = frames - done < block ? frames - done : block;
      if (next < changes.size() && changes[next].frame - done < m) m = changes[next].frame - done;
      if (has_input) memcpy(in_block.data(), input.data() + done, sizeof(float) * static_cast<size_t>(m));
      lilv_instance_run(instance, static_cast<uint32_t>(m));
      if (use_worker) worker.deliver();
      memcpy(output.data() + done, out_block.data(), sizeof(float) * static_cast<size_t>(m));
    }
  };

  if (bench > 0) {
    using clock = std::chrono::steady_clock;
    run_all();  // warm up
    long passes = 0;
    const auto start = clock::now();
    double elapsed = 0;
    while (elapsed < bench) {
      run_all();
      passes++;
      elapsed = std::chrono::duration<double>(clock::now() - start).count();
    }
    printf("ns_per_sample %.3f\n", elapsed * 1e9 / (static_cast<double>(passes) * static_cast<double>(frames)));
  } else {
    run_all();
    if (out_path) {
      FILE* f = fopen(out_path, "wb");
      if (!f || fwrite(output.data(), sizeof(float), output.size(), f) != output.size() || fclose(f) != 0)
        return fail(std::string("cannot write ") + out_path);
    }
    if (use_worker) fprintf(stderr, "worker jobs: %d\n", worker.jobs);
  }

  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  lilv_node_free(input_port);
  lilv_node_free(control);
  lilv_node_free(audio);
  lilv_node_free(uri_node);
  lilv_world_free(world);
  return 0;
}
