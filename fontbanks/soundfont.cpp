// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
#include "soundfont.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

FILE* soundfont_messages = nullptr;

namespace {

const char* const chunk_tags[] = {
  "RIFF", "LIST", "sfbk", "INFO", "sdta", "pdta", "ifil", "isng", "irom",
  "INAM", "iver", "IPRD", "ICOP", "snam", "smpl", "phdr", "pbag", "pmod",
  "pgen", "inst", "ibag", "imod", "igen", "shdr",
};

// Record sizes of the chunks the reader takes apart.
constexpr int PHDR_SIZE = 38;
constexpr int BAG_SIZE = 4;
constexpr int GEN_SIZE = 4;
constexpr int INST_SIZE = 22;
constexpr int SHDR_SIZE = 46;
constexpr int SHDR1_SIZE = 16;
constexpr int SNAM_SIZE = 20;

struct BagList {
  bool present;
  int count;
  uint16_t* gen_index;
};

struct GeneratorList {
  bool present;
  int count;
  Generator* gens;
};

struct Reader {
  FILE* fp;
  SoundFontBank* bank;
  int64_t pos;       // absolute position of the next byte to read
  int64_t end;       // file size, or -1 where it cannot be known (a pipe)
  bool seekable;
  bool stopped;      // the walk is over: end of file, a size that cannot be right, no memory
  bool out_of_memory;
  BagList pbags, ibags;
  GeneratorList pgens, igens;
};

void message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void message(const char* fmt, ...) {
  FILE* out = soundfont_messages ? soundfont_messages : stderr;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(out, fmt, ap);
  va_end(ap);
  fputc('\n', out);
}

// Tags go into messages; a hostile file must not put control bytes on a terminal.
struct PrintableTag {
  char text[5];
  explicit PrintableTag(const char* tag) {
    for (int i = 0; i < 4; i++) {
      unsigned char c = static_cast<unsigned char>(tag[i]);
      text[i] = (c >= 0x20 && c <= 0x7e) ? static_cast<char>(c) : '?';
    }
    text[4] = '\0';
  }
};

void* allocate(Reader& r, size_t bytes) {
  void* p = malloc(bytes ? bytes : 1);
  if (!p) {
    message("can't malloc buffer for size %lld!!", static_cast<long long>(bytes));
    r.out_of_memory = true;
    r.stopped = true;
  }
  return p;
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool read_exact(Reader& r, void* buf, size_t n) {
  if (r.stopped) return false;
  if (fread(buf, 1, n, r.fp) != n) {  // a read error counts as the end of the file
    r.stopped = true;
    return false;
  }
  r.pos += static_cast<int64_t>(n);
  return true;
}

void skip(Reader& r, int64_t n) {
  if (r.stopped || n <= 0) return;
  if (r.seekable) {
    if (fseeko(r.fp, static_cast<off_t>(n), SEEK_CUR) != 0) { r.stopped = true; return; }
    r.pos += n;
    return;
  }
  unsigned char buf[65536];
  while (n > 0) {
    size_t step = n < static_cast<int64_t>(sizeof buf) ? static_cast<size_t>(n) : sizeof buf;
    if (!read_exact(r, buf, step)) return;
    n -= static_cast<int64_t>(step);
  }
}

// Reads `n` bytes of a chunk into a fresh buffer with one zero byte after them.
// The buffer grows as data arrives, so a size that lies about a short input
// (a pipe, whose length is unknown) never costs more memory than the input.
unsigned char* read_data(Reader& r, const char* tag, int64_t n) {
  int64_t cap = n < (1 << 20) ? n : (1 << 20);
  unsigned char* buf = static_cast<unsigned char*>(allocate(r, static_cast<size_t>(cap) + 1));
  if (!buf) return nullptr;
  int64_t have = 0;
  while (have < n) {
    if (have == cap) {
      cap = (cap * 2 < n) ? cap * 2 : n;
      unsigned char* grown = static_cast<unsigned char*>(realloc(buf, static_cast<size_t>(cap) + 1));
      if (!grown) {
        message("can't malloc buffer for size %lld!!", static_cast<long long>(cap + 1));
        free(buf);
        r.out_of_memory = true;
        r.stopped = true;
        return nullptr;
      }
      buf = grown;
    }
    size_t step = static_cast<size_t>(cap - have);
    size_t got = fread(buf + have, 1, step, r.fp);
    r.pos += static_cast<int64_t>(got);
    have += static_cast<int64_t>(got);
    if (got != step) {
      message("*** chunk %s runs past the end of the file", PrintableTag(tag).text);
      free(buf);
      r.stopped = true;
      return nullptr;
    }
  }
  buf[n] = 0;
  return buf;
}

// Checks a sub-chunk size before the chunk is used. `room` is what the
// enclosing list has left after the header (negative when not even the header
// fitted). A size that cannot
// be right ends the walk: what was read so far is kept.
bool size_fits(Reader& r, const char* tag, int size, int64_t room) {
  PrintableTag t(tag);
  if (size < 0) {
    message("*** illegal chunk size: %s %d", t.text, size);
  } else if (size > room) {
    message("*** chunk %s (%d bytes) overruns its list", t.text, size);
  } else if (r.end >= 0 && size > r.end - r.pos) {
    message("*** chunk %s runs past the end of the file", t.text);
  } else {
    return true;
  }
  r.stopped = true;
  return false;
}

void copy_name(char dst[20], const unsigned char* src) { memcpy(dst, src, 20); }

// --- sub-chunk readers; each takes what it needs from a chunk of `size` bytes

void read_ifil(Reader& r, int size) {
  unsigned char b[4];
  if (size >= 2 && read_exact(r, b, 2)) r.bank->version_major = le16(b);
  if (size >= 4 && read_exact(r, b, 2)) r.bank->version_minor = le16(b);
}

void read_inam(Reader& r, int size) {
  unsigned char* text = read_data(r, "INAM", size);
  if (!text) return;
  free(r.bank->bank_name);
  r.bank->bank_name = reinterpret_cast<char*>(text);
}

bool version1(const SoundFontBank* b) { return b->version_major <= 1; }

// Reads the whole records of a chunk of `size` bytes into a fresh array,
// handing each record, its slot and its index to `parse`. Null when the chunk
// could not be read; *count is set otherwise.
template <typename T, typename Parse>
T* read_records(Reader& r, const char* tag, int size, int record_size, int* count, Parse parse) {
  int n = size / record_size;
  unsigned char* data = read_data(r, tag, static_cast<int64_t>(n) * record_size);
  if (!data) return nullptr;
  auto* out = static_cast<T*>(allocate(r, sizeof(T) * n));
  if (out) {
    for (int i = 0; i < n; i++) parse(data + static_cast<size_t>(i) * record_size, out[i], i);
    *count = n;
  }
  free(data);
  return out;
}

void read_phdr(Reader& r, int size) {
  int count = 0;
  auto* presets = read_records<PresetHeader>(
      r, "phdr", size, PHDR_SIZE, &count, [](const unsigned char* p, PresetHeader& h, int) {
        copy_name(h.name, p);
        h.preset = le16(p + 20);
        h.bank = le16(p + 22);
        h.bag_index = le16(p + 24);
        // library, genre and morphology are not used
        h.layer_count = 0;
        h.layers = nullptr;
      });
  if (!presets) return;
  free(r.bank->presets);
  r.bank->presets = presets;
  r.bank->preset_count = count;
}

void read_inst(Reader& r, int size) {
  int count = 0;
  auto* insts = read_records<InstrumentHeader>(
      r, "inst", size, INST_SIZE, &count, [](const unsigned char* p, InstrumentHeader& h, int) {
        copy_name(h.name, p);
        h.bag_index = le16(p + 20);
        h.layer_count = 0;
        h.layers = nullptr;
      });
  if (!insts) return;
  free(r.bank->instruments);
  r.bank->instruments = insts;
  r.bank->instrument_count = count;
}

void read_bags(Reader& r, const char* tag, int size, BagList& list) {
  int count = 0;
  // the second field of a bag, its modulator index, is not used
  auto* idx = read_records<uint16_t>(r, tag, size, BAG_SIZE, &count,
                                     [](const unsigned char* p, uint16_t& g, int) { g = le16(p); });
  if (!idx) return;
  free(list.gen_index);
  list.gen_index = idx;
  list.count = count;
  list.present = true;
}

void read_gens(Reader& r, const char* tag, int size, GeneratorList& list) {
  int count = 0;
  auto* gens = read_records<Generator>(r, tag, size, GEN_SIZE, &count,
                                       [](const unsigned char* p, Generator& g, int) {
                                         g.oper = le16(p);
                                         g.amount = le16(p + 2);
                                       });
  if (!gens) return;
  free(list.gens);
  list.gens = gens;
  list.count = count;
  list.present = true;
}

// Version 1 banks keep sample names ("snam") and positions ("shdr") in two
// chunks that must agree on the number of samples; the second one read
// completes the samples the first one made.
bool sample_counts_agree(Reader& r, int count) {
  if (r.bank->sample_count > 0 && r.bank->sample_count != count) {
    message("*** different # of samples ?? (%d : %d)", r.bank->sample_count, count);
    return false;
  }
  return true;
}

const SampleHeader* samples_to_complete(Reader& r) {
  return r.bank->sample_count > 0 ? r.bank->samples : nullptr;
}

void replace_samples(Reader& r, SampleHeader* s, int count) {
  if (!s) return;
  free(r.bank->samples);
  r.bank->samples = s;
  r.bank->sample_count = count;
}

void read_snam(Reader& r, int size) {
  if (!version1(r.bank)) {
    message("*** version 2 has obsolete format??");
    return;
  }
  int count = size / SNAM_SIZE;
  if (!sample_counts_agree(r, count)) return;
  const SampleHeader* old = samples_to_complete(r);
  auto* s = read_records<SampleHeader>(
      r, "snam", size, SNAM_SIZE, &count, [old](const unsigned char* p, SampleHeader& h, int i) {
        h = old ? old[i] : SampleHeader{};
        copy_name(h.name, p);
      });
  replace_samples(r, s, count);
}

void read_shdr(Reader& r, int size) {
  int count = 0;
  if (version1(r.bank)) {
    count = size / SHDR1_SIZE;
    if (!sample_counts_agree(r, count)) return;
    const SampleHeader* old = samples_to_complete(r);
    // Early banks put ROM samples first, all at non-zero offsets; the first
    // sample at offset 0 starts the RAM samples.
    bool rom = true;
    auto* s = read_records<SampleHeader>(
        r, "shdr", size, SHDR1_SIZE, &count,
        [old, &rom](const unsigned char* p, SampleHeader& h, int i) {
          h = old ? old[i] : SampleHeader{};
          h.start = le32(p);
          h.end = le32(p + 4);
          h.loop_start = le32(p + 8);
          h.loop_end = le32(p + 12);
          h.sample_rate = 44100;
          h.base_pitch = 60;
          h.pitch_correction = 0;
          h.sample_link = 0;
          if (h.start == 0) rom = false;
          h.sample_type = rom ? 0x8001 : 1;
        });
    replace_samples(r, s, count);
    return;
  }
  auto* s = read_records<SampleHeader>(
      r, "shdr", size, SHDR_SIZE, &count, [](const unsigned char* p, SampleHeader& h, int) {
        copy_name(h.name, p);
        h.start = le32(p + 20);
        h.end = le32(p + 24);
        h.loop_start = le32(p + 28);
        h.loop_end = le32(p + 32);
        h.sample_rate = le32(p + 36);
        h.base_pitch = p[40];
        h.pitch_correction = static_cast<int8_t>(p[41]);
        h.sample_link = le16(p + 42);
        h.sample_type = le16(p + 44);
      });
  replace_samples(r, s, count);
}

void read_subchunk(Reader& r, int list, const char* tag, int size) {
  const int id = chunk_id(tag);
  switch (list) {
    case CHUNK_INFO:
      if (id == CHUNK_IFIL) read_ifil(r, size);
      else if (id == CHUNK_INAM) read_inam(r, size);
      break;
    case CHUNK_SDTA:
      if (id == CHUNK_SNAM) {
        read_snam(r, size);
      } else if (id == CHUNK_SMPL) {
        r.bank->sample_data_position = r.pos;
        r.bank->sample_data_size = size;
      }
      break;
    case CHUNK_PDTA:
      switch (id) {
        case CHUNK_PHDR: read_phdr(r, size); break;
        case CHUNK_PBAG: read_bags(r, "pbag", size, r.pbags); break;
        case CHUNK_PGEN: read_gens(r, "pgen", size, r.pgens); break;
        case CHUNK_INST: read_inst(r, size); break;
        case CHUNK_IBAG: read_bags(r, "ibag", size, r.ibags); break;
        case CHUNK_IGEN: read_gens(r, "igen", size, r.igens); break;
        case CHUNK_SHDR: read_shdr(r, size); break;
        default: break;  // modulators and unknown chunks are not used
      }
      break;
  }
}

// Walks the sub-chunks of a list with `remaining` bytes of contents.
void walk_list(Reader& r, int list, int64_t remaining) {
  while (remaining > 0 && !r.stopped) {
    unsigned char hdr[8];
    if (!read_exact(r, hdr, 8)) return;
    const char* tag = reinterpret_cast<const char*>(hdr);
    int size = static_cast<int>(le32(hdr + 4));
    if (!size_fits(r, tag, size, remaining - 8)) return;
    int64_t data_start = r.pos;
    read_subchunk(r, list, tag, size);
    // Whatever a reader did not take (a size that is not a whole number of
    // records, a longer "ifil") is skipped, so the next header is found where
    // the chunk says it ends, not inside its tail.
    skip(r, data_start + size - r.pos);
    remaining -= static_cast<int64_t>(size) + 8;
  }
}

// In a sound bank the headers' bag ranges follow one another, so all their
// layers together number about as many as the bags. A crafted bank can make
// every other header cover the whole list; layers stop being built once they
// would outnumber this many times the bags a header can reach (indices are
// 16-bit), which bounds them whatever the file holds.
constexpr int64_t LAYER_BUDGET = 4;
constexpr int64_t REACHABLE_BAGS = 65536;

// Gives every header but the last the layers that lie between its bag index
// and its successor's, as ranges of the generator list. Indices come from the
// file: each is checked against its list before it is used.
template <typename Header>
void build_layers(Reader& r, Header* hdr, int count, const BagList& bags,
                  const GeneratorList& gens, const char* kind) {
  int64_t layers_left = LAYER_BUDGET * (bags.count < REACHABLE_BAGS ? bags.count : REACHABLE_BAGS);
  for (int i = 0; i + 1 < count && !r.out_of_memory; i++) {
    Header& h = hdr[i];
    const Header& n = hdr[i + 1];
    int layer_count = static_cast<int>(n.bag_index) - static_cast<int>(h.bag_index);
    if (layer_count < 0) {
      message("illegal layer numbers %d", layer_count);
      continue;
    }
    if (layer_count == 0) continue;
    if (n.bag_index >= bags.count) {  // bags[b + 1] is read up to b = n.bag_index - 1
      message("illegal bag index %d (%d bags)", n.bag_index, bags.count);
      continue;
    }
    if (layer_count > layers_left) {
      message("*** overlapping bag ranges: no layers from %s %d on", kind, i);
      return;
    }
    layers_left -= layer_count;
    auto* layers = static_cast<Layer*>(allocate(r, sizeof(Layer) * layer_count));
    if (!layers) return;
    memset(layers, 0, sizeof(Layer) * layer_count);
    h.layers = layers;
    h.layer_count = layer_count;
    for (int b = h.bag_index; b < n.bag_index; b++) {
      int g = bags.gen_index[b];
      int gen_count = bags.gen_index[b + 1] - g;
      if (gen_count < 0) {
        message("illegal list numbers %d", gen_count);
        break;
      }
      if (g + gen_count > gens.count) {
        message("illegal generator index %d (%d generators)", g + gen_count, gens.count);
        free(h.layers);
        h.layers = nullptr;
        h.layer_count = 0;
        break;
      }
      Layer& layer = layers[b - h.bag_index];
      layer.start = g;
      layer.count = gen_count;
    }
  }
}

}  // namespace

int chunk_id(const char tag[4]) {
  for (size_t i = 0; i < sizeof chunk_tags / sizeof chunk_tags[0]; i++)
    if (memcmp(tag, chunk_tags[i], 4) == 0) return static_cast<int>(i) + 1;
  return CHUNK_UNKNOWN;
}

int load_soundfont(SoundFontBank* bank, FILE* fp) {
  memset(bank, 0, sizeof *bank);
  Reader r{};
  r.fp = fp;
  r.bank = bank;
  r.end = -1;
  off_t here = ftello(fp);
  if (here >= 0 && fseeko(fp, 0, SEEK_END) == 0) {
    off_t size = ftello(fp);
    if (size >= 0 && fseeko(fp, here, SEEK_SET) == 0) {
      r.seekable = true;
      r.pos = here;
      r.end = size;
    }
  }
  if (!r.seekable) {
    clearerr(fp);
    r.pos = 0;
  }

  unsigned char hdr[8];
  if (!read_exact(r, hdr, 8) || chunk_id(reinterpret_cast<char*>(hdr)) != CHUNK_RIFF) {
    message("*** not a RIFF file");
    return -1;
  }
  // The RIFF size is not used: banks with a wrong one are common.
  if (!read_exact(r, hdr, 4) || chunk_id(reinterpret_cast<char*>(hdr)) != CHUNK_SFBK) {
    message("*** not a SoundFont file");
    return -1;
  }

  while (!r.stopped) {
    if (!read_exact(r, hdr, 8)) break;
    char tag[4];
    memcpy(tag, hdr, 4);
    int size = static_cast<int>(le32(hdr + 4));
    if (chunk_id(tag) != CHUNK_LIST) {
      message("*** illegal id in level 0: %4.4s %4d", PrintableTag(tag).text, size);
      if (size < 0) {
        message("*** illegal chunk size: %s %d", PrintableTag(tag).text, size);
        break;
      }
      skip(r, size);
      continue;
    }
    // A list may run past the end of a cut-off file: its sub-chunks are read
    // until the file ends. Its size must at least hold the list type.
    if (size < 4) {
      message("*** illegal chunk size: LIST %d", size);
      break;
    }
    char type[4];
    if (!read_exact(r, type, 4)) break;
    int64_t remaining = static_cast<int64_t>(size) - 4;
    switch (chunk_id(type)) {
      case CHUNK_INFO:
        bank->info_position = r.pos;
        bank->info_size = size - 4;
        walk_list(r, CHUNK_INFO, remaining);
        break;
      case CHUNK_SDTA:
        walk_list(r, CHUNK_SDTA, remaining);
        break;
      case CHUNK_PDTA:
        walk_list(r, CHUNK_PDTA, remaining);
        break;
      default:
        message("*** illegal id in level 1: %4.4s", PrintableTag(type).text);
        skip(r, remaining);
        break;
    }
  }

  if (!r.out_of_memory) {
    if (!r.pbags.present || !r.pgens.present || !r.ibags.present || !r.igens.present) {
      message("*** illegal bags / gens");
    } else {
      build_layers(r, bank->presets, bank->preset_count, r.pbags, r.pgens, "preset");
      build_layers(r, bank->instruments, bank->instrument_count, r.ibags, r.igens, "instrument");
    }
  }
  free(r.pbags.gen_index);
  free(r.ibags.gen_index);
  // The layers are ranges of the generator lists: the bank keeps them.
  bank->preset_gen_count = r.pgens.count;
  bank->preset_gens = r.pgens.gens;
  bank->instrument_gen_count = r.igens.count;
  bank->instrument_gens = r.igens.gens;
  return r.out_of_memory ? -2 : 0;
}

void free_soundfont(SoundFontBank* bank) {
  for (int i = 0; i < bank->preset_count; i++) free(bank->presets[i].layers);
  for (int i = 0; i < bank->instrument_count; i++) free(bank->instruments[i].layers);
  free(bank->preset_gens);
  free(bank->instrument_gens);
  free(bank->presets);
  free(bank->instruments);
  free(bank->samples);
  free(bank->bank_name);
  memset(bank, 0, sizeof *bank);
}
