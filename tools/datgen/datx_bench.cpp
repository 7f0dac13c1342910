// Loading DATs through the DAT loader: the largest shipped DAT and a
// generated one of 5,000 object rows, beside openpyxl reading the same files.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tools/datgen/generator.h"
#include "tunivo/datx/assert/shipped.h"
#include "tunivo/datx/dat_xls.h"
#include "utilx/testing/heap_count.h"
#include "xlsx/xlsx.h"

// The heap a measured read holds (counted while heap::counting is set).
namespace heap = utilx::testing::heap;

namespace {

constexpr int kObjects = 5000;

std::string LargestShippedName() {
  std::string best;
  size_t size = 0;
  for (auto name : tunivo::datx::assert_files::ShippedNames()) {
    if (!name.ends_with(".dat")) continue;
    auto bytes = tunivo::datx::assert_files::ShippedFile(name);
    if (bytes && bytes->size() > size) {
      size = bytes->size();
      best = std::string(name);
    }
  }
  return best;
}

std::vector<uint8_t> LargestShipped() {
  auto bytes = tunivo::datx::assert_files::ShippedFile(LargestShippedName()).value();
  return {bytes.begin(), bytes.end()};
}

// A DAT like the shipped ones whose "Parameters" sheet holds kObjects rows
// with the usual mix of widgets, formulas, borrowed widgets and references.
std::vector<uint8_t> Generated() {
  datgen::SourceTree tree(DATGEN_SOURCE_ROOT);
  auto sheets = datgen::BuildDat(tree, "1.12.0.2", "EN").value();
  std::vector<datgen::ObjectRecord> objs;
  for (int i = 0; i < kObjects; ++i) {
    datgen::ObjectRecord o;
    o.index = 0x4000 + static_cast<uint32_t>(i / 32);
    o.subIndex = static_cast<uint32_t>(i % 32);
    o.line = i + 1;
    o.fields = {{"Object_Name", fmt::format("Parameter {} of group {}", i % 32, i / 32)},
                {"Attribute", i % 3 ? "RWS" : "RT"},
                {"Data_Type", i % 2 ? "Integer32" : "Unsigned16"},
                {"Min", "0"},
                {"Max", "30000"},
                {"Default", "100"},
                {"Raw_Type", "DEC"},
                {"Modbus", i % 4 ? "N" : fmt::format("0x{:04X}", i)}};
    if (i % 32 == 0) {
      o.fields.push_back({"Object_Type", "Droplist"});
      o.fields.push_back({"Object_Description", "0:Off\n1:On\n2:Automatic"});
    } else if (i % 5 == 0) {
      o.fields.push_back({"Object_Type", "Droplist"});
      o.fields.push_back({"Object_Description", fmt::format("LOOK({:04X}00)", o.index)});
    } else if (i % 7 == 0) {
      o.fields.push_back({"Object_Type", "Bit"});
      o.fields.push_back({"Object_Description", "bit0:Ready\nbit1:Running\nbit2:Fault"});
    } else {
      o.fields.push_back({"Object_Type", "Common"});
    }
    if (i % 3 == 0) {
      o.fields.push_back(
          {"Formula",
           fmt::format("[{:04X}00]=1\n[RAW rpm]N*60/[40000020]\n[rpm RAW]N*[40000020]/60\nelse\n[RAW inc]N\n[inc RAW]N",
                       o.index)});
      o.fields.push_back({"Reference", fmt::format("{:04X}00,400000", o.index)});
    }
    objs.push_back(std::move(o));
  }
  sheets.front() = datgen::BuildParametersSheet(objs, "EN").value();
  return xlsx::WriteWorkbookBytes(sheets).value();
}

const std::vector<uint8_t>& Bytes(bool generated) {
  static const std::vector<uint8_t> shipped = LargestShipped();
  static const std::vector<uint8_t> big = Generated();
  return generated ? big : shipped;
}

size_t Load(const std::vector<uint8_t>& bytes) {
  auto file = xlsx::File::OpenBytes(bytes).value();
  auto dat = tunivo::datx::DatXlsReader(file).ReadAll();
  if (!dat) {
    std::fprintf(stderr, "load failed: %s\n", dat.error().Text().c_str());
    std::abort();
  }
  return (*dat)->IXs.size();
}

void BM_LoadDat(benchmark::State& state) {
  const auto& bytes = Bytes(state.range(0) != 0);
  size_t rows = 0;
  for (auto _ : state) rows = Load(bytes);
  state.counters["objects"] = static_cast<double>(rows);
  state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024.0;
}
BENCHMARK(BM_LoadDat)->Arg(0)->ArgName("generated")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDat)->Arg(1)->ArgName("generated")->Unit(benchmark::kMillisecond);

// The workbook reader alone over the same files, to tell its share of a load.
void BM_ReadRowsOnly(benchmark::State& state) {
  const auto& bytes = Bytes(state.range(0) != 0);
  for (auto _ : state) {
    auto file = xlsx::File::OpenBytes(bytes).value();
    size_t cells = 0;
    for (const auto& sheet : file->GetSheetList()) {
      auto it = file->Rows(sheet).value();
      while (it.Next()) cells += it.Columns().size();
    }
    benchmark::DoNotOptimize(cells);
  }
}
BENCHMARK(BM_ReadRowsOnly)->Arg(0)->ArgName("generated")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRowsOnly)->Arg(1)->ArgName("generated")->Unit(benchmark::kMillisecond);

// The parameter list's rows as the page asks for them: every row copied out
// of a loaded DAT, in sheet order, as the reply's JSON text.
void BM_RowsJson(benchmark::State& state) {
  const auto& bytes = Bytes(state.range(0) != 0);
  auto file = xlsx::File::OpenBytes(bytes).value();
  auto dat = tunivo::datx::DatXlsReader(file).ReadAll().value();
  size_t size = 0;
  for (auto _ : state) {
    std::vector<tunivo::datx::params::DatIX> rows;
    for (auto& [_, ix] : dat->CopyIXs()) rows.push_back(std::move(ix));
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.RowNum < b.RowNum; });
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& r : rows) a.push_back(tunivo::datx::params::ToJson(r));
    size = a.dump().size();
  }
  state.counters["reply_KiB"] = static_cast<double>(size) / 1024.0;
}
BENCHMARK(BM_RowsJson)->Arg(0)->ArgName("generated")->Unit(benchmark::kMillisecond);

long MaxRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct Growth {
  long heapKiB = -1, rssKiB = -1, heldKiB = -1;
};

// Peak memory growth of one load, measured by a fresh run of this program
// (--measure-load) so that nothing this process already touched hides it.
Growth PeakGrowth(const std::filesystem::path& file) {
  std::string cmd = fmt::format("/proc/{}/exe --measure-load={}", getpid(), file.string());
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[128];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    if (pclose(p) != 0) return {};
  }
  Growth g;
  if (std::sscanf(text.c_str(), "%ld %ld %ld", &g.heapKiB, &g.rssKiB, &g.heldKiB) != 3) return {};
  return g;
}

// The child's side: reads the file, then loads it once and prints the peak
// of the heap the load held and how far the peak resident size grew (this
// one includes the code and libraries the first load pages in), in KiB.
int MeasureLoad(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return 1;
  long before = MaxRssKiB();
  heap::counting = true;
  long held = 0;
  {
    auto file = xlsx::File::OpenBytes(bytes).value();
    auto dat = tunivo::datx::DatXlsReader(file).ReadAll();
    if (!dat) return 1;
    file.reset();
    held = heap::live.load();  // what the loaded DAT itself keeps
  }
  heap::counting = false;
  std::printf("%ld %ld %ld\n", heap::peak.load() / 1024, MaxRssKiB() - before, held / 1024);
  return 0;
}

// The best of several loads: on a shared machine the best run is the one
// least disturbed, and openpyxl is timed the same way.
double BestSeconds(const std::vector<uint8_t>& bytes, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    Load(bytes);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The Debian python3 carries openpyxl; another python3 on PATH may not.
std::string FindPython() {
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    if (std::system(fmt::format("{} -c 'import openpyxl' >/dev/null 2>&1", py).c_str()) == 0) return py;
  }
  return {};
}

// One openpyxl read of the file in a fresh interpreter: its seconds, rows and
// peak resident size; nothing when the script fails.
std::optional<nlohmann::json> OpenpyxlRead(const std::string& python, const std::filesystem::path& path) {
  std::string cmd = fmt::format("{} {} {}", python, DATGEN_OPENPYXL_SCRIPT, path.string());
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
  }
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

void Compare(const std::string& label, const std::vector<uint8_t>& bytes, const std::string& python) {
  auto path = std::filesystem::temp_directory_path() / fmt::format("datx-bench-{}.dat", getpid());
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Rounds of both loaders taken in turn, the best of each kept, so that a
  // busy moment of a shared machine falls on both alike.
  constexpr int kRounds = 3;
  double ours = 1e9, theirs = 1e9;
  std::optional<nlohmann::json> py;
  for (int round = 0; round < kRounds; ++round) {
    ours = std::min(ours, BestSeconds(bytes, 5));
    if (python.empty()) continue;
    auto j = OpenpyxlRead(python, path);
    if (!j) continue;
    theirs = std::min(theirs, (*j)["seconds"].get<double>());
    py = std::move(j);
  }
  Growth peak = PeakGrowth(path);
  std::filesystem::remove(path);
  auto times = [&](long kib) { return kib * 1024.0 / static_cast<double>(bytes.size()); };
  std::printf(
      "%s: %zu bytes; datx load %.2f ms; peak memory growth %.1f MiB of heap (%.1fx the file), "
      "%.1f MiB resident in a fresh process (%.1fx); the loaded DAT holds %.1f MiB (%.1fx)\n",
      label.c_str(), bytes.size(), ours * 1000, peak.heapKiB / 1024.0, times(peak.heapKiB), peak.rssKiB / 1024.0,
      times(peak.rssKiB), peak.heldKiB / 1024.0, times(peak.heldKiB));
  if (python.empty()) {
    std::printf("  openpyxl: not installed, no comparison\n");
    return;
  }
  if (!py) {
    std::printf("  openpyxl: the script failed\n");
    return;
  }
  std::printf(
      "  openpyxl read-only: %.2f ms for %d rows, peak RSS %.1f MiB; datx is %.1fx faster "
      "(best of %d rounds of each, taken in turn)\n",
      theirs * 1000, (*py)["rows"].get<int>(), (*py)["maxrss_kib"].get<double>() / 1024.0, theirs / ours, kRounds);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kMeasure = "--measure-load=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kMeasure))
    return MeasureLoad(std::string(std::string_view(argv[1]).substr(kMeasure.size())));
  // The generated DAT as a file, to profile one load (valgrind ./datx_bench --measure-load=FILE).
  constexpr std::string_view kWrite = "--write-generated=";
  if (argc == 2 && std::string_view(argv[1]).starts_with(kWrite)) {
    const auto& bytes = Bytes(true);
    std::ofstream out(std::string(std::string_view(argv[1]).substr(kWrite.size())), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string python = FindPython();
  Compare("largest shipped DAT (" + LargestShippedName() + ")", Bytes(false), python);
  Compare(fmt::format("generated DAT of {} objects", kObjects), Bytes(true), python);
  return 0;
}
