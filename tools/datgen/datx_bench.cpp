// Loading DATs through the DAT loader: the largest shipped DAT and a
// generated one of 5,000 object rows, beside openpyxl reading the same files.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/datgen/generator.h"
#include "tunivo/datx/assert/shipped.h"
#include "tunivo/datx/dat_xls.h"
#include "xlsx/xlsx.h"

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
      o.fields.push_back({"Formula", fmt::format("[{:04X}00]=1\n[RAW rpm]N*60/[40000020]\n[rpm RAW]N*[40000020]/60\nelse\n[RAW inc]N\n[inc RAW]N", o.index)});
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

long MaxRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Peak memory growth of one load, in a child so earlier runs do not hide it.
long PeakGrowthKiB(const std::vector<uint8_t>& bytes) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long before = MaxRssKiB();
    Load(bytes);
    long grown = MaxRssKiB() - before;
    if (write(fds[1], &grown, sizeof grown) != sizeof grown) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long grown = -1;
  if (read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return grown;
}

double MeanSeconds(const std::vector<uint8_t>& bytes, int runs) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) Load(bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The Debian python3 carries openpyxl; another python3 on PATH may not.
std::string FindPython() {
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    if (std::system(fmt::format("{} -c 'import openpyxl' >/dev/null 2>&1", py).c_str()) == 0) return py;
  }
  return {};
}

void Compare(const std::string& label, const std::vector<uint8_t>& bytes, const std::string& python) {
  double ours = MeanSeconds(bytes, 5);
  long peak = PeakGrowthKiB(bytes);
  std::printf("%s: %zu bytes; datx load %.2f ms; peak memory growth %.1f MiB (%.1fx the file)\n", label.c_str(),
              bytes.size(), ours * 1000, peak / 1024.0, peak * 1024.0 / static_cast<double>(bytes.size()));
  if (python.empty()) {
    std::printf("  openpyxl: not installed, no comparison\n");
    return;
  }
  auto path = std::filesystem::temp_directory_path() / fmt::format("datx-bench-{}.dat", getpid());
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string cmd = fmt::format("{} {} {}", python, DATGEN_OPENPYXL_SCRIPT, path.string());
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove(path);
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    std::printf("  openpyxl: the script failed\n");
    return;
  }
  double theirs = j["seconds"].get<double>();
  std::printf("  openpyxl read-only: %.2f ms for %d rows, peak RSS %.1f MiB; datx is %.1fx faster\n", theirs * 1000,
              j["rows"].get<int>(), j["maxrss_kib"].get<double>() / 1024.0, theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string python = FindPython();
  Compare("largest shipped DAT (" + LargestShippedName() + ")", Bytes(false), python);
  Compare(fmt::format("generated DAT of {} objects", kObjects), Bytes(true), python);
  return 0;
}
