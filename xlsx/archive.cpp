#include "xlsx/archive.h"

#include <zip.h>

#include <fmt/format.h>

#include "xlsx/xlsx.h"

namespace xlsx {

struct Archive::Impl {
  std::vector<uint8_t> bytes;  // the source buffer reads from these
  zip_t* zip = nullptr;
  ~Impl() {
    if (zip != nullptr) zip_discard(zip);
  }
};

namespace {

std::string ZipErrorText(zip_error_t* ze) {
  std::string text = zip_error_strerror(ze);
  zip_error_fini(ze);
  return text;
}

utilx::Status CheckSizes(std::string_view name, uint64_t size, uint64_t compSize) {
  if (size > kMaxPartSize)
    return utilx::Fail(utilx::Wrap(ErrPartTooLarge, fmt::format("xlsx: part {} too large ({} bytes)", name, size)));
  if (size > kRatioCheckFrom && size > compSize * kMaxCompressionRatio)
    return utilx::Fail(utilx::Wrap(ErrCompressionRatio,
                                   fmt::format("xlsx: part {} compression ratio too high ({} of {} bytes)", name, size, compSize)));
  return utilx::Ok();
}

}  // namespace

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;

utilx::Result<std::unique_ptr<Archive>> Archive::Open(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return utilx::Fail(utilx::Wrap(ErrNotWorkbook, "xlsx: not a workbook archive: empty input"));
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &ze);
  if (src == nullptr) return utilx::Fail(utilx::Wrap(ErrNotWorkbook, "xlsx: not a workbook archive: " + ZipErrorText(&ze)));
  impl->zip = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (impl->zip == nullptr) {
    zip_source_free(src);
    return utilx::Fail(utilx::Wrap(ErrNotWorkbook, "xlsx: not a workbook archive: " + ZipErrorText(&ze)));
  }
  zip_error_fini(&ze);

  // The directory's sizes are checked before anything is inflated; Read
  // holds the inflated bytes to the same sizes.
  zip_int64_t n = zip_get_num_entries(impl->zip, 0);
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl->zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_COMP_SIZE))
      return utilx::Fail(utilx::Wrap(ErrNotWorkbook, "xlsx: not a workbook archive: unreadable directory entry"));
    std::string_view name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? st.name : "?";
    if (auto ok = CheckSizes(name, st.size, st.comp_size); !ok) return utilx::Fail(ok.error());
    total += st.size;
    if (total > kMaxTotalSize)
      return utilx::Fail(utilx::Wrap(ErrPartTooLarge, fmt::format("xlsx: parts too large (more than {} bytes in all)", kMaxTotalSize)));
  }
  return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

bool Archive::Has(std::string_view name) const {
  return zip_name_locate(impl_->zip, std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

utilx::Result<std::string> Archive::Read(std::string_view name) const {
  zip_int64_t idx = zip_name_locate(impl_->zip, std::string(name).c_str(), ZIP_FL_NOCASE);
  if (idx < 0) return utilx::Fail(utilx::Wrap(ErrMissingPart, fmt::format("xlsx: missing part {}", name)));
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->zip, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
    return utilx::Fail(utilx::Wrap(ErrNotWorkbook, fmt::format("xlsx: part {}: unreadable directory entry", name)));
  if (auto ok = CheckSizes(name, st.size, st.comp_size); !ok) return utilx::Fail(ok.error());

  zip_file_t* zf = zip_fopen_index(impl_->zip, static_cast<zip_uint64_t>(idx), 0);
  if (zf == nullptr)
    return utilx::Fail(utilx::Wrap(ErrNotWorkbook, fmt::format("xlsx: part {}: {}", name, zip_strerror(impl_->zip))));
  // Never inflate past the recorded size: one byte more proves the record wrong.
  std::string out;
  uint64_t got = 0;
  utilx::Error err;
  // Inflated straight into the string, which is not cleared first.
  out.resize_and_overwrite(static_cast<size_t>(st.size) + 1, [&](char* p, size_t n) {
    while (got < n) {
      zip_int64_t r = zip_fread(zf, p + got, n - got);
      if (r < 0) {
        err = utilx::Wrap(ErrNotWorkbook, fmt::format("xlsx: part {}: {}", name, zip_file_strerror(zf)));
        break;
      }
      if (r == 0) break;
      got += static_cast<uint64_t>(r);
    }
    return static_cast<size_t>(got);
  });
  zip_fclose(zf);
  if (err) return utilx::Fail(err);
  if (got != st.size)
    return utilx::Fail(utilx::Wrap(ErrSizeMismatch, fmt::format("xlsx: part {} holds {}{} bytes, the directory says {}", name,
                                                                got > st.size ? "more than " : "", got > st.size ? st.size : got,
                                                                st.size)));
  return out;
}

}  // namespace xlsx
