// Reading a DAT-sized workbook: 5,000 rows of 20 columns.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "utilx/testing/heap_count.h"
#include "xlsx/archive.h"
#include "xlsx/openpyxl_tool.h"
#include "xlsx/writer.h"
#include "xlsx/xlsx.h"

// The heap a measured read holds (counted while heap::counting is set).
namespace heap = utilx::testing::heap;

namespace {

constexpr int kRows = 5000;
constexpr int kCols = 20;

const std::vector<uint8_t>& Workbook() {
  static const std::vector<uint8_t> bytes = [] {
    xlsx::SheetData sheet{"Parameters", {}, {"A1:B1"}};
    for (int r = 0; r < kRows; ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < kCols; ++c) {
        switch (c % 5) {
          case 0:
            row.push_back(fmt::format("{:04X}{:02X}", 0x2000 + r, c));
            break;
          case 1:
            row.push_back(fmt::format("参数 {} 名称", r));
            break;
          case 2:
            row.push_back(std::to_string(r * 7 - c));
            break;
          case 3:
            row.push_back(fmt::format("{}.5", r));
            break;
          default:
            row.push_back(c == 19 && r % 3 == 0 ? "" : "RW");
            break;
        }
      }
      sheet.rows.push_back(std::move(row));
    }
    return xlsx::WriteWorkbookBytes({sheet}).value();
  }();
  return bytes;
}

void BM_OpenAndIterateRows(benchmark::State& state) {
  const auto& bytes = Workbook();
  for (auto _ : state) {
    auto f = xlsx::File::OpenBytes(bytes).value();
    auto it = f->Rows("Parameters").value();
    size_t cells = 0;
    while (it.Next()) cells += it.Columns().size();
    benchmark::DoNotOptimize(cells);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenAndIterateRows)->Unit(benchmark::kMillisecond);

void BM_GetCellValueAfterFirstRead(benchmark::State& state) {
  auto f = xlsx::File::OpenBytes(Workbook()).value();
  (void)f->GetRows("Parameters").value();
  int r = 0;
  for (auto _ : state) {
    auto v = f->GetCellValue("Parameters", fmt::format("C{}", 1 + (r++ % kRows)));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_GetCellValueAfterFirstRead);

long MaxRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

std::filesystem::path WriteTemp() {
  auto path = std::filesystem::temp_directory_path() / fmt::format("xlsx-bench-{}.xlsx", getpid());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(Workbook().data()), static_cast<std::streamsize>(Workbook().size()));
  return path;
}

// Run in a fresh process (see main): the growth of the peak resident size
// while one workbook is opened and all its rows read.
int MeasurePeak(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long before = MaxRssKiB();
  auto f = xlsx::File::OpenBytes(bytes);
  if (!f) return 1;
  auto rows = (*f)->GetRows("Parameters");
  if (!rows) return 1;
  std::printf("%ld\n", MaxRssKiB() - before);
  return 0;
}

// Also in a fresh process: any workbook (a DAT) opened from disk and every
// sheet walked row by row, as a loader reads it; prints the heap's peak and
// the file's size in KiB.
int MeasureRead(const char* path) {
  heap::counting = true;
  auto f = xlsx::File::OpenFile(path);
  if (!f) {
    std::fprintf(stderr, "%s\n", f.error().Text().c_str());
    return 1;
  }
  size_t cells = 0;
  for (const auto& name : (*f)->GetSheetList()) {
    auto it = (*f)->Rows(name);
    if (!it) continue;
    while (it->Next()) cells += it->Views().size();
  }
  heap::counting = false;
  benchmark::DoNotOptimize(cells);
  std::printf("peakHeapKiB %ld fileKiB %ld\n", heap::peak.load() / 1024,
              static_cast<long>(std::filesystem::file_size(path) / 1024));
  return 0;
}

void ReportPeakMemory(const char* self) {
  auto path = WriteTemp();
  std::string cmd = fmt::format("'{}' --xlsx-peak-memory '{}'", self, path.string());
  long grown = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%ld", &grown) != 1) grown = -1;
    pclose(p);
  }
  std::filesystem::remove(path);
  const auto& bytes = Workbook();
  auto archive = xlsx::Archive::Open(bytes);
  size_t xmlSize = archive ? (*archive)->Read("xl/worksheets/sheet1.xml").value_or("").size() : 0;
  size_t ssSize = archive ? (*archive)->Read("xl/sharedStrings.xml").value_or("").size() : 0;
  std::printf("workbook: %zu bytes; sheet XML %.1f MiB, shared strings %.1f MiB\n", bytes.size(), xmlSize / 1048576.0,
              ssSize / 1048576.0);
  std::printf("xlsx reader: peak memory growth for open + GetRows: %.1f MiB\n", grown / 1024.0);
}

void ReportOpenpyxl() {
  if (!xlsx::fixture::OpenpyxlAvailable()) {
    std::printf("openpyxl: not installed, no comparison\n");
    return;
  }
  auto path = WriteTemp();
  auto start = std::chrono::steady_clock::now();
  auto out = xlsx::fixture::RunPython("openpyxl_workbooks.py", {"time", path.string()});
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove(path);
  if (!out) {
    std::printf("openpyxl: the script failed\n");
    return;
  }
  auto j = nlohmann::json::parse(*out);
  std::printf("openpyxl read-only: %d rows in %.1f ms (load and iterate; %.1f ms with interpreter start-up)\n",
              j["rows"].get<int>(), j["seconds"].get<double>() * 1000, wall * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--xlsx-peak-memory") return MeasurePeak(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--measure-read") return MeasureRead(argv[2]);
  if (argc == 3 && std::string_view(argv[1]) == "--write-workbook") {
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(Workbook().data()), static_cast<std::streamsize>(Workbook().size()));
    return out ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ReportPeakMemory(argv[0]);
  ReportOpenpyxl();
  return 0;
}
