#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "xlsx/archive.h"
#include "xlsx/sheet_data.h"
#include "xlsx/xlsx.h"
#include "xlsx/xml.h"

namespace xlsx {
namespace {

// Cells a row iterator reads before it may give their room back.
constexpr size_t kReleaseFrom = 4096;

struct Relationship {
  std::string type;
  std::string target;  // resolved to a part name
};

// A part name from a relationship target: absolute ("/xl/worksheets/sheet1.xml")
// or relative to the folder of the part that holds the relationship.
std::string ResolveTarget(std::string_view baseDir, std::string_view target) {
  std::string joined;
  if (target.starts_with('/')) joined = target.substr(1);
  else joined = baseDir.empty() ? std::string(target) : fmt::format("{}/{}", baseDir, target);
  std::vector<std::string> segs;
  size_t start = 0;
  for (size_t i = 0; i <= joined.size(); ++i) {
    if (i < joined.size() && joined[i] != '/' && joined[i] != '\\') continue;
    std::string seg = joined.substr(start, i - start);
    start = i + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
      continue;
    }
    segs.push_back(std::move(seg));
  }
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

std::string_view DirOf(std::string_view part) {
  auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

// The relationships of part, by id; none when it has no relationship part.
utilx::Result<std::map<std::string, Relationship>> ReadRels(const Archive& zip, std::string_view part) {
  std::string_view dir = DirOf(part);
  std::string base(part.substr(dir.empty() ? 0 : dir.size() + 1));
  std::string relsPart = dir.empty() ? fmt::format("_rels/{}.rels", base) : fmt::format("{}/_rels/{}.rels", dir, base);
  std::map<std::string, Relationship> out;
  if (!zip.Has(relsPart)) return out;
  auto text = zip.Read(relsPart);
  if (!text) return utilx::Fail(text.error());
  pugi::xml_document doc;
  if (auto ok = ParseXml(*text, relsPart, doc); !ok) return utilx::Fail(ok.error());
  for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || LocalName(r.name()) != "Relationship") continue;
    if (std::string_view(Attr(r, "TargetMode").value()) == "External") continue;
    out[Attr(r, "Id").value()] = Relationship{Attr(r, "Type").value(), ResolveTarget(dir, Attr(r, "Target").value())};
  }
  return out;
}

bool TypeIs(const std::string& type, std::string_view last) {
  return type.size() > last.size() && type.ends_with(last) && type[type.size() - last.size() - 1] == '/';
}

}  // namespace

struct File::Impl {
  struct SheetRef {
    std::string name;
    std::string part;  // empty when the workbook names no part for it
  };
  std::unique_ptr<Archive> zip;
  std::vector<SheetRef> sheets;
  std::shared_ptr<const detail::SharedStrings> shared;

  // Sheets read cell by cell are kept so that each is parsed once; sheets
  // read row by row are not, and their memory goes with the last iterator.
  mutable std::mutex mu;
  mutable std::map<std::string, std::shared_ptr<const detail::SheetData>, std::less<>> cache;

  utilx::Result<std::shared_ptr<const detail::SheetData>> Sheet(std::string_view name, bool keep) const;
};

utilx::Result<std::shared_ptr<const detail::SheetData>> File::Impl::Sheet(std::string_view name, bool keep) const {
  const SheetRef* found = nullptr;
  for (const auto& s : sheets)
    if (s.name == name) {
      found = &s;
      break;
    }
  if (found == nullptr) return utilx::Fail(utilx::Wrap(ErrSheetNotExist, fmt::format("sheet {} does not exist", name)));
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(name); it != cache.end()) return it->second;
  }
  if (found->part.empty())
    return utilx::Fail(utilx::Wrap(ErrMissingPart, fmt::format("xlsx: sheet {} has no worksheet part", name)));
  // Each stream reads through an archive handle of its own, so readers of
  // other sheets need not wait. Two first readers of one sheet may both
  // parse it; the first to finish is kept.
  auto in = zip->Stream(found->part);
  if (!in) return utilx::Fail(in.error());
  auto data = detail::ParseSheet(**in, found->part, shared);
  if (!data) return utilx::Fail(data.error());
  if (!keep) return *data;
  std::lock_guard lock(mu);
  return cache.emplace(found->name, *data).first->second;
}

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::~File() = default;

utilx::Result<std::shared_ptr<File>> File::OpenBytes(std::span<const uint8_t> data) {
  if (data.size() > kMaxTotalSize)
    return utilx::Fail(utilx::Wrap(ErrPartTooLarge, fmt::format("xlsx: workbook too large ({} bytes)", data.size())));
  return Open(std::vector<uint8_t>(data.begin(), data.end()));
}

utilx::Result<std::shared_ptr<File>> File::Open(std::vector<uint8_t> bytes) {
  auto zip = Archive::Open(std::move(bytes));
  if (!zip) return utilx::Fail(zip.error());
  auto impl = std::make_unique<Impl>();
  impl->zip = std::move(*zip);
  const Archive& z = *impl->zip;

  // The package relationships name the workbook part; writers that skip them use the usual place.
  std::string wbPart = "xl/workbook.xml";
  auto rootRels = ReadRels(z, "");
  if (!rootRels) return utilx::Fail(rootRels.error());
  for (const auto& [id, rel] : *rootRels)
    if (TypeIs(rel.type, "officeDocument")) wbPart = rel.target;
  if (!z.Has(wbPart)) return utilx::Fail(utilx::Wrap(ErrMissingPart, fmt::format("xlsx: missing part {}", wbPart)));

  auto rels = ReadRels(z, wbPart);
  if (!rels) return utilx::Fail(rels.error());
  auto wbText = z.Read(wbPart);
  if (!wbText) return utilx::Fail(wbText.error());
  pugi::xml_document wb;
  if (auto ok = ParseXml(*wbText, wbPart, wb); !ok) return utilx::Fail(ok.error());
  for (pugi::xml_node s = Child(Child(wb.document_element(), "sheets"), "sheet"); s; s = s.next_sibling()) {
    if (s.type() != pugi::node_element || LocalName(s.name()) != "sheet") continue;
    Impl::SheetRef sheet{Attr(s, "name").value(), ""};
    if (auto it = rels->find(Attr(s, "id").value()); it != rels->end()) sheet.part = it->second.target;
    impl->sheets.push_back(std::move(sheet));
  }

  std::string ssPart;
  for (const auto& [id, rel] : *rels)
    if (TypeIs(rel.type, "sharedStrings")) ssPart = rel.target;
  if (ssPart.empty() && z.Has("xl/sharedStrings.xml")) ssPart = "xl/sharedStrings.xml";
  if (!ssPart.empty()) {
    auto in = z.Stream(ssPart);
    if (!in) return utilx::Fail(in.error());
    auto shared = detail::ParseSharedStrings(**in, ssPart);
    if (!shared) return utilx::Fail(shared.error());
    impl->shared = std::move(*shared);
  }
  return std::shared_ptr<File>(new File(std::move(impl)));
}

utilx::Result<std::shared_ptr<File>> File::OpenFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return utilx::Fail(utilx::Error::New(fmt::format("open {}: cannot read the file", path)));
  auto size = static_cast<uint64_t>(in.tellg());
  if (size > kMaxTotalSize)
    return utilx::Fail(utilx::Wrap(ErrPartTooLarge, fmt::format("xlsx: workbook too large ({} bytes)", size)));
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return utilx::Fail(utilx::Error::New(fmt::format("open {}: cannot read the file", path)));
  // The bytes are moved into the archive, so the file is held once.
  return Open(std::move(bytes));
}

std::vector<std::string> File::GetSheetList() const {
  std::vector<std::string> out;
  for (const auto& s : impl_->sheets) out.push_back(s.name);
  return out;
}

utilx::Result<RowIterator> File::Rows(std::string_view sheet) const {
  auto data = impl_->Sheet(sheet, false);
  if (!data) return utilx::Fail(data.error());
  return RowIterator(std::move(*data));
}

utilx::Result<std::vector<std::vector<std::string>>> File::GetRows(std::string_view sheet) const {
  auto data = impl_->Sheet(sheet, false);
  if (!data) return utilx::Fail(data.error());
  const auto& cells = (*data)->cells;
  std::vector<std::vector<std::string>> out(static_cast<size_t>((*data)->LastRow()));
  for (size_t first = 0, end = 0; first < cells.size(); first = end) {
    while (end < cells.size() && cells[end].row == cells[first].row) ++end;
    (*data)->FillRow(first, end, out[static_cast<size_t>(cells[first].row) - 1]);
  }
  return out;
}

utilx::Result<std::vector<MergeCell>> File::GetMergeCells(std::string_view sheet) const {
  auto data = impl_->Sheet(sheet, true);
  if (!data) return utilx::Fail(data.error());
  return (*data)->merges;
}

utilx::Result<std::string> File::GetCellValue(std::string_view sheet, std::string_view cell) const {
  auto data = impl_->Sheet(sheet, true);
  if (!data) return utilx::Fail(data.error());
  auto rc = CellNameToCoordinates(cell);
  if (!rc) return utilx::Fail(rc.error());
  auto [col, row] = *rc;
  for (const auto& r : (*data)->rects)
    if (col >= r.col1 && col <= r.col2 && row >= r.row1 && row <= r.row2) {
      col = r.col1;
      row = r.row1;
      break;
    }
  return std::string((*data)->At(col, row));
}

RowIterator::RowIterator(std::shared_ptr<const detail::SheetData> data)
    : data_(std::move(data)), lastRow_(data_ ? data_->LastRow() : 0) {}

bool RowIterator::Next() {
  filled_ = false;
  if (!data_ || row_ >= lastRow_) {
    views_.clear();
    return false;
  }
  ++row_;
  // A sheet that only this iterator holds (no copy of it, no cache) gives
  // back the blocks of the cells already read as it goes, so that a large
  // sheet does not stay whole while its reader builds its own records. The
  // sheet was made mutable; only its owner changes it.
  if (next_ >= kReleaseFrom && data_.use_count() == 1) {
    auto& cells = const_cast<detail::SheetData&>(*data_).cells;
    cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
  }
  const auto& cells = data_->cells;
  size_t end = next_;
  for (auto it = cells.begin() + static_cast<std::ptrdiff_t>(next_); it != cells.end() && it->row == row_; ++it) ++end;
  data_->FillRow(next_, end, views_);
  next_ = end;
  return true;
}

const std::vector<std::string>& RowIterator::Columns() const {
  if (!filled_) {
    // The strings keep their capacity from row to row.
    current_.resize(views_.size());
    for (size_t i = 0; i < views_.size(); ++i) current_[i].assign(views_[i]);
    filled_ = true;
  }
  return current_;
}

}  // namespace xlsx
