// Reading workbooks of 20 columns: a DAT-sized one of 5,000 rows and one of
// 100,000 rows, each with its texts in shared strings (as our writer stores
// them) and with inline strings (as openpyxl stores them), beside openpyxl
// reading the same files.

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utilx/testing/heap_count.h"
#include "xlsx/fixture_zip.h"
#include "xlsx/openpyxl_tool.h"
#include "xlsx/writer.h"
#include "xlsx/xlsx.h"

// The heap a measured read holds (counted while heap::counting is set).
namespace heap = utilx::testing::heap;

namespace {

constexpr int kCols = 20;
constexpr int kSmallRows = 5000;
constexpr int kLargeRows = 100000;
constexpr const char* kSheetPart = "xl/worksheets/sheet1.xml";

// The same texts in every workbook: indexes, names, integers, decimals and
// access codes with a gap now and then.
std::string CellText(int r, int c) {
  switch (c % 5) {
    case 0:
      return fmt::format("{:04X}{:02X}", 0x2000 + r % 0xD000, c);
    case 1:
      return fmt::format("参数 {} 名称", r);
    case 2:
      return std::to_string(r * 7 - c);
    case 3:
      return fmt::format("{}.5", r);
    default:
      return c == 19 && r % 3 == 0 ? "" : "RW";
  }
}

// Columns 2 and 3 hold numbers; the rest text.
bool IsNumberColumn(int c) { return c % 5 == 2 || c % 5 == 3; }

std::vector<uint8_t> SharedWorkbook(int rows) {
  xlsx::SheetData sheet{"Parameters", {}, {"A1:B1"}};
  sheet.rows.reserve(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < kCols; ++c) row.push_back(CellText(r, c));
    sheet.rows.push_back(std::move(row));
  }
  return xlsx::WriteWorkbookBytes({sheet}).value();
}

std::string ColumnName(int c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// Texts as openpyxl writes them: ASCII, everything else as character references.
void AppendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '&') out += "&amp;";
      else if (b == '<') out += "&lt;";
      else if (b == '>') out += "&gt;";
      else out += static_cast<char>(b);
      ++i;
      continue;
    }
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    uint32_t cp = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    fmt::format_to(std::back_inserter(out), "&#{};", cp);
    i += static_cast<size_t>(len);
  }
}

// The sheet as openpyxl writes it: texts inline, numbers typed "n".
std::vector<uint8_t> InlineWorkbook(int rows) {
  std::string xml;
  for (int r = 0; r < rows; ++r) {
    fmt::format_to(std::back_inserter(xml), R"(<row r="{}">)", r + 1);
    for (int c = 0; c < kCols; ++c) {
      std::string text = CellText(r, c);
      if (text.empty()) continue;
      if (IsNumberColumn(c)) {
        fmt::format_to(std::back_inserter(xml), R"(<c r="{}{}" t="n"><v>{}</v></c>)", ColumnName(c), r + 1, text);
        continue;
      }
      fmt::format_to(std::back_inserter(xml), R"(<c r="{}{}" t="inlineStr"><is><t>)", ColumnName(c), r + 1);
      AppendEscaped(xml, text);
      xml += "</t></is></c>";
    }
    xml += "</row>";
  }
  auto parts = xlsx::fixture::WorkbookParts(
      {{"Parameters", xlsx::fixture::SheetXml(xml, R"(<mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells>)")}});
  for (auto& p : parts) {
    p.level = 6;
    // openpyxl finds the workbook and its sheets by their content types.
    if (p.name == "[Content_Types].xml")
      p.data = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
               R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
               R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
               R"(<Default Extension="xml" ContentType="application/xml"/>)"
               R"(<Override PartName="/xl/workbook.xml" )"
               R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
               R"(<Override PartName="/xl/worksheets/sheet1.xml" )"
               R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)";
  }
  return xlsx::fixture::Zip(parts);
}

struct Case {
  std::string label;
  bool inlineStrings;
  int rows;
};

const std::vector<uint8_t>& Workbook(const Case& c) {
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> made;
  for (const auto& [label, bytes] : made)
    if (label == c.label) return bytes;
  made.emplace_back(c.label, c.inlineStrings ? InlineWorkbook(c.rows) : SharedWorkbook(c.rows));
  return made.back().second;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"shared strings, 5,000 rows", false, kSmallRows},
      {"inline strings, 5,000 rows", true, kSmallRows},
      {"shared strings, 100,000 rows", false, kLargeRows},
      {"inline strings, 100,000 rows", true, kLargeRows},
  };
  return cases;
}

// Opens the workbook and walks every row of its sheet, as a loader reads it.
utilx::Result<size_t> ReadAll(std::span<const uint8_t> bytes) {
  auto f = xlsx::File::OpenBytes(bytes);
  if (!f) return utilx::Fail(f.error());
  auto it = (*f)->Rows("Parameters");
  if (!it) return utilx::Fail(it.error());
  size_t cells = 0;
  while (it->Next()) cells += it->Views().size();
  return cells;
}

void BM_OpenAndIterateRows(benchmark::State& state) {
  const Case& c = Cases()[static_cast<size_t>(state.range(0))];
  const auto& bytes = Workbook(c);
  for (auto _ : state) {
    auto cells = ReadAll(bytes);
    if (!cells) {
      state.SkipWithError(cells.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(*cells);
  }
  state.SetLabel(c.label);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(c.rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OpenAndIterateRows)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_GetCellValueAfterFirstRead(benchmark::State& state) {
  auto f = xlsx::File::OpenBytes(Workbook(Cases()[0])).value();
  (void)f->GetRows("Parameters").value();
  int r = 0;
  for (auto _ : state) {
    auto v = f->GetCellValue("Parameters", fmt::format("C{}", 1 + (r++ % kSmallRows)));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_GetCellValueAfterFirstRead);

long MaxRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Run in a fresh process (see main), so that nothing this process already
// touched hides the growth: a workbook opened from disk and every sheet
// walked row by row; prints the heap's peak and the growth of the peak
// resident size, in KiB.
int MeasureRead(const char* path) {
  long before = MaxRssKiB();
  heap::counting = true;
  auto f = xlsx::File::OpenFile(path);
  if (!f) {
    std::fprintf(stderr, "%s\n", f.error().Text().c_str());
    return 1;
  }
  size_t cells = 0;
  for (const auto& name : (*f)->GetSheetList()) {
    auto it = (*f)->Rows(name);
    if (!it) {
      std::fprintf(stderr, "%s\n", it.error().Text().c_str());
      return 1;
    }
    while (it->Next()) cells += it->Views().size();
  }
  heap::counting = false;
  benchmark::DoNotOptimize(cells);
  std::printf("%ld %ld\n", heap::peak.load() / 1024, MaxRssKiB() - before);
  return 0;
}

struct Measured {
  double seconds = 0;  // best of the rounds
  std::string error;   // why the reader refused, "" when it read
  long heapKiB = -1, rssKiB = -1;
  std::optional<double> pySeconds;
  long pyRssKiB = -1;
};

std::filesystem::path WriteTemp(const std::vector<uint8_t>& bytes) {
  auto path = std::filesystem::temp_directory_path() / fmt::format("xlsx-bench-{}.xlsx", getpid());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

Measured Measure(const Case& c, const char* self, bool python) {
  const auto& bytes = Workbook(c);
  auto path = WriteTemp(bytes);
  Measured m;
  m.seconds = 1e9;
  // Rounds of both readers taken in turn, the best of each kept, so that a
  // busy moment of a shared machine falls on both alike.
  const int rounds = c.rows > kSmallRows ? 2 : 3;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto cells = ReadAll(bytes);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!cells) {
        m.error = cells.error().Text();
        break;
      }
      m.seconds = std::min(m.seconds, s);
    }
    if (!python) continue;
    auto out = xlsx::fixture::RunPython("openpyxl_workbooks.py", {"time", path.string()});
    if (!out) continue;
    auto j = nlohmann::json::parse(*out, nullptr, false);
    if (j.is_discarded()) continue;
    m.pySeconds = std::min(m.pySeconds.value_or(1e9), j["seconds"].get<double>());
    m.pyRssKiB = j["maxrss_kib"].get<long>();
  }
  if (m.error.empty()) {
    std::string cmd = fmt::format("'{}' --measure-read '{}'", self, path.string());
    if (FILE* p = popen(cmd.c_str(), "r")) {
      if (std::fscanf(p, "%ld %ld", &m.heapKiB, &m.rssKiB) != 2) m.heapKiB = m.rssKiB = -1;
      pclose(p);
    }
  }
  std::filesystem::remove(path);
  return m;
}

void Report(const char* self) {
  const bool python = xlsx::fixture::OpenpyxlAvailable();
  if (!python) std::printf("openpyxl: not installed, no comparison\n");
  std::vector<Measured> all;
  for (const auto& c : Cases()) {
    const auto& bytes = Workbook(c);
    const double fileMiB = static_cast<double>(bytes.size()) / 1048576.0;
    const double xmlMiB = static_cast<double>(xlsx::fixture::RecordedSize(bytes, kSheetPart)) / 1048576.0;
    Measured m = Measure(c, self, python);
    std::printf("%s: file %.1f MiB, sheet XML %.1f MiB\n", c.label.c_str(), fileMiB, xmlMiB);
    if (!m.error.empty()) {
      std::printf("  xlsx: refused: %s\n", m.error.c_str());
    } else {
      std::printf("  xlsx: %.1f ms; heap peak %.1f MiB (%.1fx the file), resident +%.1f MiB\n", m.seconds * 1000,
                  m.heapKiB / 1024.0, m.heapKiB / 1024.0 / fileMiB, m.rssKiB / 1024.0);
    }
    if (m.pySeconds) {
      std::printf("  openpyxl read-only: %.1f ms, peak resident %.1f MiB", *m.pySeconds * 1000, m.pyRssKiB / 1024.0);
      if (m.error.empty()) std::printf("; xlsx is %.1fx faster", *m.pySeconds / m.seconds);
      std::printf(" (best of rounds taken in turn)\n");
    }
    all.push_back(m);
  }
  // Targets: the large sheets read (their XML is above 64 MiB), and inline
  // strings cost no more time or memory than shared ones (10 % allowed for a
  // shared machine's noise).
  const Measured &sharedBig = all[2], &inlineBig = all[3];
  const bool read = sharedBig.error.empty() && inlineBig.error.empty();
  std::printf("target: the 100,000-row sheets read: %s\n", read ? "met" : "MISSED (refused, see above)");
  if (!read) return;
  for (size_t i : {size_t{0}, size_t{2}}) {
    const Measured &s = all[i], &n = all[i + 1];
    const double t = n.seconds / s.seconds, h = static_cast<double>(n.heapKiB) / static_cast<double>(s.heapKiB);
    std::printf("target: inline strings as fast as shared ones (%s): %.2fx the time: %s\n",
                Cases()[i + 1].label.c_str(), t,
                t <= 1.1 ? "met" : fmt::format("MISSED by {:.0f} %", (t - 1) * 100).c_str());
    std::printf("target: inline strings as small as shared ones (%s): %.2fx the heap peak: %s\n",
                Cases()[i + 1].label.c_str(), h,
                h <= 1.1 ? "met" : fmt::format("MISSED by {:.0f} %", (h - 1) * 100).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--measure-read") return MeasureRead(argv[2]);
  // A benchmark workbook as a file, to profile one read (--write-workbook N FILE, N as in Cases).
  if (argc == 4 && std::string_view(argv[1]) == "--write-workbook") {
    const auto& bytes = Workbook(Cases().at(static_cast<size_t>(std::atoi(argv[2]))));
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Report(argv[0]);
  return 0;
}
