// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Builds small SoundFont 2 files byte by byte for the tests, the fuzzing seeds
// and the benchmark. Bank gives a well-formed bank; the free functions give
// the pieces to assemble broken ones.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace sfbuild {

inline std::string le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

inline std::string le32(uint32_t v) {
  return le16(static_cast<uint16_t>(v & 0xffff)) + le16(static_cast<uint16_t>(v >> 16));
}

// A 20-byte name field: zero-padded, or cut at 20 with no zero.
inline std::string name20(const std::string& s) {
  std::string f = s.substr(0, 20);
  f.resize(20, '\0');
  return f;
}

inline std::string chunk_header(const std::string& tag, uint32_t size) {
  return tag.substr(0, 4) + le32(size);
}

inline std::string chunk(const std::string& tag, const std::string& body) {
  return chunk_header(tag, static_cast<uint32_t>(body.size())) + body;
}

inline std::string list(const std::string& type, const std::string& body) {
  return chunk("LIST", type + body);
}

inline std::string riff(const std::string& form, const std::string& body) {
  return chunk("RIFF", form + body);
}

// Records of the "pdta" chunks.
inline std::string phdr(const std::string& name, uint16_t preset, uint16_t bank, uint16_t bag) {
  return name20(name) + le16(preset) + le16(bank) + le16(bag) + le32(0) + le32(0) + le32(0);
}
inline std::string inst(const std::string& name, uint16_t bag) { return name20(name) + le16(bag); }
inline std::string bag(uint16_t gen, uint16_t mod = 0) { return le16(gen) + le16(mod); }
inline std::string gen(uint16_t oper, uint16_t amount) { return le16(oper) + le16(amount); }

struct SampleRecord {
  std::string name;
  uint32_t start = 0, end = 0, loop_start = 0, loop_end = 0, sample_rate = 44100;
  uint8_t base_pitch = 60;
  int8_t pitch_correction = 0;
  uint16_t sample_link = 0, sample_type = 1;
};

inline std::string shdr(const SampleRecord& s) {
  return name20(s.name) + le32(s.start) + le32(s.end) + le32(s.loop_start) + le32(s.loop_end) +
         le32(s.sample_rate) + std::string(1, static_cast<char>(s.base_pitch)) +
         std::string(1, static_cast<char>(s.pitch_correction)) + le16(s.sample_link) +
         le16(s.sample_type);
}

// A version-1 sample header: positions only.
inline std::string shdr1(uint32_t start, uint32_t end, uint32_t loop_start, uint32_t loop_end) {
  return le32(start) + le32(end) + le32(loop_start) + le32(loop_end);
}

struct Preset {
  std::string name;
  uint16_t preset = 0;
  uint16_t bank = 0;
};

// Generator operators used in the generated lists.
constexpr uint16_t GEN_KEYRANGE = 43;
constexpr uint16_t GEN_INSTRUMENT = 41;
constexpr uint16_t GEN_SAMPLEID = 53;

// A well-formed bank: each preset and each instrument has one bag whose last
// generator names an instrument or a sample; terminal records are added.
struct Bank {
  bool with_ifil = true;
  uint16_t major = 2, minor = 1;
  std::string name = "sillage test bank";
  std::vector<Preset> presets;
  int gens_per_preset = 2;  // at least 1
  std::vector<std::string> instruments{"Instrument"};
  std::vector<std::string> samples{"Sample"};
  uint32_t sample_bytes = 64;  // size of "smpl"
  bool with_pdta = true;

  std::string info() const {
    std::string body;
    if (with_ifil) body += chunk("ifil", le16(major) + le16(minor));
    body += chunk("isng", std::string("EMU8000") + '\0');
    if (!name.empty()) body += chunk("INAM", name + '\0');
    return list("INFO", body);
  }

  // The "sdta" list up to the sample data, which follows it.
  std::string sdta_head() const {
    return chunk_header("LIST", 4 + 8 + sample_bytes) + "sdta" + chunk_header("smpl", sample_bytes);
  }

  // The "pdta" sub-chunks in their standard order, as (tag, body).
  std::vector<std::pair<std::string, std::string>> pdta_parts() const {
    std::string ph, pb, pg, in, ib, ig, sh;
    uint16_t g = 0;
    for (size_t i = 0; i < presets.size(); i++) {
      ph += phdr(presets[i].name, presets[i].preset, presets[i].bank, static_cast<uint16_t>(i));
      pb += bag(g);
      for (int k = 0; k + 1 < gens_per_preset; k++) pg += gen(GEN_KEYRANGE, static_cast<uint16_t>(k));
      pg += gen(GEN_INSTRUMENT, static_cast<uint16_t>(instruments.empty() ? 0 : i % instruments.size()));
      g = static_cast<uint16_t>(g + gens_per_preset);
    }
    ph += phdr("EOP", 0, 0, static_cast<uint16_t>(presets.size()));
    pb += bag(g);
    pg += gen(0, 0);
    g = 0;
    for (size_t i = 0; i < instruments.size(); i++) {
      in += inst(instruments[i], static_cast<uint16_t>(i));
      ib += bag(g);
      ig += gen(GEN_KEYRANGE, 0x7f00) +
            gen(GEN_SAMPLEID, static_cast<uint16_t>(samples.empty() ? 0 : i % samples.size()));
      g = static_cast<uint16_t>(g + 2);
    }
    in += inst("EOI", static_cast<uint16_t>(instruments.size()));
    ib += bag(g);
    ig += gen(0, 0);
    uint32_t frames = samples.empty() ? 0 : sample_bytes / 2 / static_cast<uint32_t>(samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
      SampleRecord s;
      s.name = samples[i];
      s.start = static_cast<uint32_t>(i) * frames;
      s.end = s.start + frames;
      s.loop_start = s.start;
      s.loop_end = s.end;
      sh += shdr(s);
    }
    SampleRecord eos;
    eos.name = "EOS";
    eos.sample_type = 0;
    sh += shdr(eos);
    return {{"phdr", ph}, {"pbag", pb}, {"pmod", std::string(10, '\0')}, {"pgen", pg},
            {"inst", in}, {"ibag", ib}, {"imod", std::string(10, '\0')}, {"igen", ig},
            {"shdr", sh}};
  }

  std::string pdta() const { return with_pdta ? assemble("pdta", pdta_parts()) : std::string(); }

  static std::string assemble(const std::string& type,
                              const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string body;
    for (const auto& p : parts) body += chunk(p.first, p.second);
    return list(type, body);
  }

  // Size field of the RIFF header for a file made of these parts.
  uint32_t riff_size(size_t info_len, size_t pdta_len) const {
    return static_cast<uint32_t>(4 + info_len + sdta_head().size() + sample_bytes + pdta_len);
  }

  // The whole file in memory: for small banks.
  std::string file() const {
    std::string i = info(), p = pdta();
    return chunk_header("RIFF", riff_size(i.size(), p.size())) + "sfbk" + i + sdta_head() +
           std::string(sample_bytes, '\x11') + p;
  }

  // Writes the file with its sample data streamed, for banks too large to
  // hold in memory. Returns false on a write error.
  bool write(const std::string& path) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    std::string i = info(), p = pdta();
    std::string head = chunk_header("RIFF", riff_size(i.size(), p.size())) + "sfbk" + i + sdta_head();
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size();
    std::vector<char> block(1 << 20);
    for (size_t k = 0; k < block.size(); k++) block[k] = static_cast<char>((k * 37) & 0xff);
    for (uint64_t left = sample_bytes; ok && left > 0;) {
      size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
      ok = fwrite(block.data(), 1, n, f) == n;
      left -= n;
    }
    ok = ok && fwrite(p.data(), 1, p.size(), f) == p.size();
    return fclose(f) == 0 && ok;
  }
};

// A crafted bank: `records` preset bags, each naming one generator of a
// list of `records` generators, and `headers` preset headers that alternate
// between the first bag and the 65535th, so that every other header spans
// 65535 layers. Only the presets' lists differ from a well-formed bank.
inline std::string overlapping_bank(int records, int headers) {
  Bank b;
  auto parts = b.pdta_parts();
  std::string ph, pb, pg;
  for (int i = 0; i < headers; i++) ph += phdr("P", static_cast<uint16_t>(i), 0, i % 2 ? 65535 : 0);
  ph += phdr("EOP", 0, 0, 65535);
  pb.reserve(4 * static_cast<size_t>(records));
  pg.reserve(4 * static_cast<size_t>(records));
  for (int i = 0; i < records; i++) {
    pb += bag(static_cast<uint16_t>(i < 65535 ? i : 65535));
    pg += gen(GEN_KEYRANGE, static_cast<uint16_t>(i));
  }
  for (auto& p : parts) {
    if (p.first == "phdr") p.second = ph;
    if (p.first == "pbag") p.second = pb;
    if (p.first == "pgen") p.second = pg;
  }
  std::string i = b.info(), p = Bank::assemble("pdta", parts);
  return chunk_header("RIFF", b.riff_size(i.size(), p.size())) + "sfbk" + i + b.sdta_head() +
         std::string(b.sample_bytes, '\0') + p;
}

}  // namespace sfbuild
