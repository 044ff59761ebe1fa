// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// SoundFont 2 reader: loads a bank's information, sample headers, presets and
// instruments with their layers into memory. The sample data is never read.
#pragma once

#include <cstdint>
#include <cstdio>

// Tags mapped by chunk_id(); any other tag gives 0.
enum ChunkId {
  CHUNK_UNKNOWN = 0,
  CHUNK_RIFF = 1, CHUNK_LIST, CHUNK_SFBK, CHUNK_INFO, CHUNK_SDTA, CHUNK_PDTA,
  CHUNK_IFIL, CHUNK_ISNG, CHUNK_IROM, CHUNK_INAM, CHUNK_IVER, CHUNK_IPRD,
  CHUNK_ICOP, CHUNK_SNAM, CHUNK_SMPL,
  CHUNK_PHDR, CHUNK_PBAG, CHUNK_PMOD, CHUNK_PGEN,
  CHUNK_INST, CHUNK_IBAG, CHUNK_IMOD, CHUNK_IGEN, CHUNK_SHDR
};

int chunk_id(const char tag[4]);

// One generator record, copied as it stands in the file.
struct Generator {
  uint16_t oper;
  uint16_t amount;
};

// The generators of one layer: `count` records from `start` on in the bank's
// generator list of its kind (preset_gens or instrument_gens). Layers share
// that list instead of holding copies, so a bank whose headers overlap costs
// no more than its own size.
struct Layer {
  int start;
  int count;
};

struct PresetHeader {
  char name[20];  // not necessarily zero-terminated
  uint16_t preset;
  uint16_t bank;
  uint16_t bag_index;
  int layer_count;
  Layer* layers;
};

struct InstrumentHeader {
  char name[20];
  uint16_t bag_index;
  int layer_count;
  Layer* layers;
};

struct SampleHeader {
  char name[20];
  uint32_t start, end, loop_start, loop_end;
  uint32_t sample_rate;
  uint8_t base_pitch;
  int8_t pitch_correction;
  uint16_t sample_link;
  uint16_t sample_type;
};

struct SoundFontBank {
  uint16_t version_major, version_minor;  // 0 without an "ifil" chunk
  char* bank_name;                        // zero-terminated, or null
  int64_t info_position;                  // contents of the INFO list
  int info_size;
  int64_t sample_data_position;           // contents of the "smpl" chunk
  int sample_data_size;
  int preset_count;
  PresetHeader* presets;
  int instrument_count;
  InstrumentHeader* instruments;
  int sample_count;
  SampleHeader* samples;
  int preset_gen_count;                   // the generator lists the layers refer to
  Generator* preset_gens;
  int instrument_gen_count;
  Generator* instrument_gens;
};

// Reads a bank from `fp`, starting at its current position. Complaints go to
// `soundfont_messages` (standard error when null) and do not stop the walk.
// Returns 0 when the file was walked, -1 when it is not a RIFF SoundFont,
// -2 when memory ran out (the bank then holds what was read before).
int load_soundfont(SoundFontBank* bank, FILE* fp);

// Releases everything the bank holds and clears it; safe on a cleared bank.
void free_soundfont(SoundFontBank* bank);

extern FILE* soundfont_messages;
