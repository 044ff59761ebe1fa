// SPDX-FileCopyrightText: The sillage developers
// SPDX-License-Identifier: MIT
// Benchmark of the preset lister: wall time and peak memory of `fontbanks` on
// generated banks, to show that they follow the preset data and not the size
// of the sample data.
//
//   fontbanks_bench [scratch folder]   (default: $TMPDIR or /tmp)
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sfbuilder.h"

namespace {

// Monotonic seconds as a double, so wall time is unaffected by clock changes.
double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Directory of the running binary, so the bench finds the fontbanks program built beside it. Falls
// back to the current directory if /proc/self/exe cannot be read.
std::string own_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// peak_kib is the child's maximum resident set as wait4 reports it, in KiB on Linux. status is the
// exit code, or -1 if the child did not exit normally.
struct Run {
  double seconds;
  long peak_kib;
  int status;
};

// One run of the lister with its output going to `out_path`.
Run run_once(const std::string& prog, const std::string& bank, const char* out_path) {
  // Timed from before fork until after the wait, so process start-up is included.
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    // In the child, exit 126 means the output file could not be opened and 127 that exec failed.
    // Both are nonzero, so measure rejects the run.
    int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    execl(prog.c_str(), prog.c_str(), bank.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  // wait4 returns the resource usage of this one child, so each run's peak memory is its own.
  wait4(pid, &status, 0, &ru);
  return {now() - t0, ru.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct Result {
  double median_ms;
  double peak_mib;
};

// The first run writes the listing and must exit 0 with exactly one line per expected preset, or
// the bench stops. The timed repeats then write to /dev/null.
Result measure(const std::string& prog, const std::string& bank, const std::string& listing,
               size_t expected_lines, int repeats) {
  Run first = run_once(prog, bank, listing.c_str());
  FILE* f = fopen(listing.c_str(), "r");
  size_t lines = 0;
  for (int c; f && (c = fgetc(f)) != EOF;) lines += c == '\n';
  if (f) fclose(f);
  if (first.status != 0 || lines != expected_lines) {
    fprintf(stderr, "bench: %s: exit %d, %zu lines, expected %zu\n", bank.c_str(), first.status,
            lines, expected_lines);
    exit(1);
  }
  std::vector<double> times;
  long peak = first.peak_kib;
  for (int i = 0; i < repeats; i++) {
    Run r = run_once(prog, bank, "/dev/null");
    times.push_back(r.seconds);
    peak = std::max(peak, r.peak_kib);
  }
  // The median is the middle element, e.g. index 10 of 21 repeats. The peak is the largest over
  // all runs, the first included, and is converted from KiB to MiB.
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2] * 1e3, peak / 1024.0};
}

// Reading the file once from the page cache: what any reader of the sample
// data would pay at least.
double read_through_ms(const std::string& path) {
  // Reads in 1 MiB chunks until end of file or an error. The file was just written, so it is
  // normally served from the page cache.
  double t0 = now();
  int fd = open(path.c_str(), O_RDONLY);
  std::vector<char> buf(1 << 20);
  while (fd >= 0 && read(fd, buf.data(), buf.size()) > 0) {
  }
  if (fd >= 0) close(fd);
  return (now() - t0) * 1e3;
}

// Preset i is named "Preset i [letter]", with the letter cycling A..Z, and gets the numbers i %
// 128 and i / 128, e.g. preset 300 gets 44 and 2. There is one instrument and one sample per
// instrument index, and the lists are cleared first so that only generated entries remain.
sfbuild::Bank make_bank(int presets, int instruments, uint32_t sample_bytes) {
  sfbuild::Bank b;
  b.presets.clear();
  for (int i = 0; i < presets; i++) {
    char name[32];  // cut to 20 by the builder
    snprintf(name, sizeof name, "Preset %d [%c]", i, 'A' + i % 26);
    b.presets.push_back({name, static_cast<uint16_t>(i % 128), static_cast<uint16_t>(i / 128)});
  }
  b.instruments.clear();
  b.samples.clear();
  for (int i = 0; i < instruments; i++) {
    b.instruments.push_back("Instrument " + std::to_string(i));
    b.samples.push_back("Sample " + std::to_string(i));
  }
  b.sample_bytes = sample_bytes;
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  // The scratch folder is the first argument, else a non-empty TMPDIR, else /tmp. mkdtemp replaces
  // the XXXXXX in place in the string's buffer.
  std::string base = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
  std::string dir = base + "/fontbanks-bench-XXXXXX";
  if (!mkdtemp(&dir[0])) {
    perror("bench: mkdtemp");
    return 1;
  }
  const std::string prog = own_dir() + "/fontbanks";

  // Order matters: the summary divides results[1] by results[0] (same presets, 64 KiB against 500
  // MB of samples) and results[3] by results[2] (30000 against 5000 presets).
  struct Case {
    const char* label;
    int presets, instruments;
    uint32_t sample_bytes;
    int repeats;
  } cases[] = {
      {"small bank (128 presets, 64 KiB samples)", 128, 64, 64 << 10, 21},
      {"large bank (128 presets, 500 MB samples)", 128, 64, 500000000u, 21},
      {"5000 presets (64 KiB samples)", 5000, 500, 64 << 10, 21},
      {"30000 presets (64 KiB samples)", 30000, 2000, 64 << 10, 11},
  };
  std::vector<Result> results;
  printf("%-44s %12s %12s %14s\n", "bank", "file MB", "median ms", "peak RSS MiB");
  for (const Case& c : cases) {
    std::string path = dir + "/bank.sf2";
    sfbuild::Bank b = make_bank(c.presets, c.instruments, c.sample_bytes);
    if (!b.write(path)) {
      fprintf(stderr, "bench: cannot write %s\n", path.c_str());
      return 1;
    }
    // File size for the table. It stays 0 if the file cannot be opened.
    off_t size = 0;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      fseeko(f, 0, SEEK_END);
      size = ftello(f);
      fclose(f);
    }
    Result r = measure(prog, path, dir + "/listing.txt", static_cast<size_t>(c.presets), c.repeats);
    results.push_back(r);
    printf("%-44s %12.1f %12.2f %14.2f\n", c.label, size / 1e6, r.median_ms, r.peak_mib);
    // Only the 500 MB case gets the read-through baseline, which shows what merely reading its
    // sample data would cost next to the lister's time.
    if (c.sample_bytes > 100000000u)
      printf("%-44s %12s %12.2f\n", "  (reading that file once, page cache)", "",
             read_through_ms(path));
    // Each bank is removed before the next one is written at the same path.
    unlink(path.c_str());
  }
  // A crafted bank whose preset headers alternately span 65535 bags of a
  // two-million-bag list: memory must follow the file, not headers x lists.
  {
    const std::string path = dir + "/crafted.sf2";
    const std::string bytes = sfbuild::overlapping_bank(2000000, 256);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
      fprintf(stderr, "bench: cannot write %s\n", path.c_str());
      return 1;
    }
    // Five timed repeats, and the listing must have 256 lines.
    Result r = measure(prog, path, dir + "/listing.txt", 256, 5);
    printf("%-44s %12.1f %12.2f %14.2f\n", "crafted bank (headers overlapping 65535 bags)", bytes.size() / 1e6,
           r.median_ms, r.peak_mib);
    // Peak resident bytes per byte of file: the MiB figure turned back into bytes, then divided by
    // the file size.
    printf("%-44s %12s %12s %14.2f\n", "  (peak memory / file size)", "", "", r.peak_mib * 1048576.0 / bytes.size());
    unlink(path.c_str());
  }
  // The files go first, because rmdir fails on a non-empty folder.
  unlink((dir + "/listing.txt").c_str());
  rmdir(dir.c_str());
  printf("\nlarge / small bank: time x%.2f, peak memory x%.2f  (1.0 = independent of sample data)\n",
         results[1].median_ms / results[0].median_ms, results[1].peak_mib / results[0].peak_mib);
  printf("30000 / 5000 presets: time x%.2f, peak memory x%.2f\n",
         results[3].median_ms / results[2].median_ms, results[3].peak_mib / results[2].peak_mib);
  return 0;
}
