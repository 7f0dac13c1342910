#include "xlsx/archive.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "xlsx/xlsx.h"

namespace xlsx {

struct Archive::Impl {
  std::vector<uint8_t> bytes;  // the source buffer reads from these
  zip_t* zip = nullptr;
  // Held while libzip opens a handle or reads through the shared one:
  // opening reads the directory's times through the C library's time zone
  // state, and one handle is not safe for concurrent use.
  mutable std::mutex mu;
  // Handles for streams, each used by one stream at a time and kept for the
  // next: opening one reads the whole directory again.
  mutable std::vector<zip_t*> idle;
  ~Impl() {
    if (zip != nullptr) zip_discard(zip);
    for (zip_t* z : idle) zip_discard(z);
  }
};

namespace {

std::string ZipErrorText(zip_error_t* ze) {
  std::string text = zip_error_strerror(ze);
  zip_error_fini(ze);
  return text;
}

// whole: the part is to be held whole rather than streamed.
utilx::Status CheckSizes(std::string_view name, uint64_t size, uint64_t compSize, bool whole) {
  if (whole && size > kMaxPartSize)
    return utilx::Fail(utilx::Wrap(ErrPartTooLarge, fmt::format("xlsx: part {} too large ({} bytes)", name, size)));
  if (size > kRatioCheckFrom && size > compSize * kMaxCompressionRatio)
    return utilx::Fail(
        utilx::Wrap(ErrCompressionRatio,
                    fmt::format("xlsx: part {} compression ratio too high ({} of {} bytes)", name, size, compSize)));
  return utilx::Ok();
}

// A read-only archive handle over bytes that outlive it.
utilx::Result<zip_t*> OpenZip(const std::vector<uint8_t>& bytes) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
  if (src == nullptr)
    return utilx::Fail(utilx::Wrap(ErrNotWorkbook, "xlsx: not a workbook archive: " + ZipErrorText(&ze)));
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &ze);
  if (zip == nullptr) {
    zip_source_free(src);
    return utilx::Fail(utilx::Wrap(ErrNotWorkbook, "xlsx: not a workbook archive: " + ZipErrorText(&ze)));
  }
  zip_error_fini(&ze);
  return zip;
}

// One part being inflated, held to its recorded size. Large deflated and
// stored parts are read raw from libzip and inflated here with ISA-L, which
// also keeps their CRC: several times faster than zlib's inflate and CRC,
// and worksheets are megabytes of XML. Its state takes 85 KiB, more than a
// small part is worth; small parts and other methods are left to libzip.
class ZipPart final : public PartStream {
 public:
  static utilx::Result<std::unique_ptr<ZipPart>> Open(zip_t* zip, std::string_view name, bool whole) {
    auto part = std::unique_ptr<ZipPart>(new ZipPart(zip, name));
    zip_int64_t idx = zip_name_locate(zip, part->name_.c_str(), ZIP_FL_NOCASE);
    if (idx < 0) return utilx::Fail(utilx::Wrap(ErrMissingPart, fmt::format("xlsx: missing part {}", name)));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(idx), 0, &st) != 0)
      return utilx::Fail(utilx::Wrap(ErrNotWorkbook, fmt::format("xlsx: part {}: unreadable directory entry", name)));
    if (auto ok = CheckSizes(name, st.size, st.comp_size, whole); !ok) return utilx::Fail(ok.error());
    part->size_ = st.size;
    const bool fast = st.size >= kFastInflateFrom && (st.valid & ZIP_STAT_COMP_METHOD) && (st.valid & ZIP_STAT_CRC) &&
                      (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_NONE &&
                      (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE);
    if (fast) {
      part->method_ = st.comp_method == ZIP_CM_DEFLATE ? Method::kDeflate : Method::kStore;
      part->crcWant_ = st.crc;
      part->compLeft_ = st.comp_size;
      if (part->method_ == Method::kDeflate) {
        part->inflate_ = std::make_unique<inflate_state>();
        isal_inflate_init(part->inflate_.get());
        part->inflate_->crc_flag = ISAL_GZIP_NO_HDR;
      }
    }
    part->zf_ = zip_fopen_index(zip, static_cast<zip_uint64_t>(idx), fast ? ZIP_FL_COMPRESSED : 0);
    if (part->zf_ == nullptr)
      return utilx::Fail(utilx::Wrap(ErrNotWorkbook, fmt::format("xlsx: part {}: {}", name, zip_strerror(zip))));
    return part;
  }

  ~ZipPart() override {
    if (zf_ != nullptr) zip_fclose(zf_);
    if (pool_ == nullptr) return;
    // A handle that saw a failure is not used again.
    if (err_) {
      zip_discard(zip_);
      return;
    }
    std::lock_guard lock(pool_->mu);
    pool_->idle.push_back(zip_);
  }

  uint64_t Size() const override { return size_; }
  // Where the handle goes back when the part is done; none for the
  // archive's shared handle.
  void SetPool(const Archive::Impl* pool) { pool_ = pool; }

  utilx::Result<size_t> Read(char* p, size_t n) override {
    if (err_) return utilx::Fail(err_);
    if (zf_ == nullptr || n == 0) return 0;
    if (got_ == size_) {
      // Never inflate past the recorded size: one byte more proves the record wrong.
      char extra;
      auto r = Produce(&extra, 1);
      if (!r) return Failed(r.error());
      if (*r > 0) return Failed(Mismatch(true));
      if (method_ != Method::kLibzip && crc_ != crcWant_)
        return Failed(utilx::Wrap(ErrNotWorkbook, fmt::format("xlsx: part {}: CRC error", name_)));
      Close();
      return 0;
    }
    auto r = Produce(p, static_cast<size_t>(std::min<uint64_t>(n, size_ - got_)));
    if (!r) return Failed(r.error());
    if (*r == 0) return Failed(Mismatch(false));
    got_ += *r;
    return *r;
  }

 private:
  enum class Method { kLibzip, kDeflate, kStore };
  static constexpr size_t kInput = 16 << 10;

  ZipPart(zip_t* zip, std::string_view name) : zip_(zip), name_(name) {}

  // Up to n bytes of the part; 0 at its end.
  utilx::Result<size_t> Produce(char* p, size_t n) {
    if (method_ == Method::kLibzip) {
      zip_int64_t r = zip_fread(zf_, p, static_cast<zip_uint64_t>(n));
      if (r < 0) return utilx::Fail(LibzipError());
      return static_cast<size_t>(r);
    }
    if (method_ == Method::kStore) {
      auto r = Raw(p, n);
      if (!r) return r;
      crc_ = crc32_gzip_refl(crc_, reinterpret_cast<const unsigned char*>(p), *r);
      return r;
    }
    inflate_state& st = *inflate_;
    st.next_out = reinterpret_cast<uint8_t*>(p);
    st.avail_out = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    while (st.avail_out > 0 && st.block_state != ISAL_BLOCK_FINISH) {
      // Once the last block is decoded only its output is left to flush;
      // after the last input the inflater may still hold decoded bits.
      if (st.avail_in == 0 && compLeft_ > 0 && st.block_state != ISAL_BLOCK_INPUT_DONE) {
        if (!input_) input_ = std::make_unique<uint8_t[]>(kInput);
        auto r = Raw(reinterpret_cast<char*>(input_.get()), kInput);
        if (!r) return utilx::Fail(r.error());
        st.next_in = input_.get();
        st.avail_in = static_cast<uint32_t>(*r);
      }
      const uint32_t outBefore = st.avail_out, inBefore = st.avail_in;
      if (isal_inflate(&st) < 0) return utilx::Fail(Corrupt());
      // A call that takes nothing and gives nothing would never end: the
      // deflate data ends before its last block.
      if (st.avail_out == outBefore && st.avail_in == inBefore && st.block_state != ISAL_BLOCK_FINISH)
        return utilx::Fail(Corrupt());
    }
    const size_t made = static_cast<size_t>(reinterpret_cast<char*>(st.next_out) - p);
    crc_ = st.crc;
    return made;
  }

  // Stored bytes of the part, no more than the directory records.
  utilx::Result<size_t> Raw(char* p, size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, compLeft_));
    if (n == 0) return 0;
    zip_int64_t r = zip_fread(zf_, p, static_cast<zip_uint64_t>(n));
    if (r < 0) return utilx::Fail(LibzipError());
    compLeft_ -= static_cast<uint64_t>(r);
    return static_cast<size_t>(r);
  }

  utilx::Error LibzipError() const {
    return utilx::Wrap(ErrNotWorkbook, fmt::format("xlsx: part {}: {}", name_, zip_file_strerror(zf_)));
  }
  utilx::Error Corrupt() const {
    return utilx::Wrap(ErrNotWorkbook, fmt::format("xlsx: part {}: Compressed data invalid", name_));
  }
  utilx::Error Mismatch(bool longer) const {
    return utilx::Wrap(ErrSizeMismatch, fmt::format("xlsx: part {} holds {}{} bytes, the directory says {}", name_,
                                                    longer ? "more than " : "", got_, size_));
  }
  utilx::Result<size_t> Failed(utilx::Error err) {
    err_ = std::move(err);
    Close();
    return utilx::Fail(err_);
  }
  void Close() {
    if (zf_ != nullptr) zip_fclose(zf_);
    zf_ = nullptr;
  }

  zip_t* zip_;
  const Archive::Impl* pool_ = nullptr;
  std::string name_;
  zip_file_t* zf_ = nullptr;
  uint64_t size_ = 0;
  uint64_t got_ = 0;
  Method method_ = Method::kLibzip;
  uint64_t compLeft_ = 0;  // stored bytes not read yet
  uint32_t crc_ = 0, crcWant_ = 0;
  std::unique_ptr<inflate_state> inflate_;
  std::unique_ptr<uint8_t[]> input_;
  utilx::Error err_;
};

}  // namespace

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;

utilx::Result<std::unique_ptr<Archive>> Archive::Open(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return utilx::Fail(utilx::Wrap(ErrNotWorkbook, "xlsx: not a workbook archive: empty input"));
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  auto zip = OpenZip(impl->bytes);
  if (!zip) return utilx::Fail(zip.error());
  impl->zip = *zip;

  // The directory's sizes are checked before anything is inflated; a part's
  // reader holds the inflated bytes to the same sizes. A streamed part is
  // bounded by the total and its compression ratio, not by a cap of its own:
  // it is never held whole.
  zip_int64_t n = zip_get_num_entries(impl->zip, 0);
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl->zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_COMP_SIZE))
      return utilx::Fail(utilx::Wrap(ErrNotWorkbook, "xlsx: not a workbook archive: unreadable directory entry"));
    std::string_view name = (st.valid & ZIP_STAT_NAME) && st.name != nullptr ? st.name : "?";
    if (auto ok = CheckSizes(name, st.size, st.comp_size, false); !ok) return utilx::Fail(ok.error());
    total += st.size;
    if (total > kMaxTotalSize)
      return utilx::Fail(utilx::Wrap(ErrPartTooLarge,
                                     fmt::format("xlsx: parts too large (more than {} bytes in all)", kMaxTotalSize)));
  }
  return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

bool Archive::Has(std::string_view name) const {
  std::lock_guard lock(impl_->mu);
  return zip_name_locate(impl_->zip, std::string(name).c_str(), ZIP_FL_NOCASE) >= 0;
}

utilx::Result<std::string> Archive::Read(std::string_view name) const {
  std::lock_guard lock(impl_->mu);
  auto part = ZipPart::Open(impl_->zip, name, true);
  if (!part) return utilx::Fail(part.error());
  std::string out;
  utilx::Error err;
  // Inflated straight into the string, which is not cleared first. The
  // callback may be offered the whole new capacity: only the part's size is
  // filled, and a part that ends early fails in Read.
  const size_t n = static_cast<size_t>((*part)->Size());
  out.resize_and_overwrite(n, [&](char* p, size_t) {
    size_t got = 0;
    while (got < n) {
      auto r = (*part)->Read(p + got, n - got);
      if (!r) {
        err = r.error();
        break;
      }
      if (*r == 0) break;
      got += *r;
    }
    return got;
  });
  if (err) return utilx::Fail(err);
  // The end must come where the directory says.
  char extra;
  if (auto r = (*part)->Read(&extra, 1); !r) return utilx::Fail(r.error());
  return out;
}

utilx::Result<std::unique_ptr<PartStream>> Archive::Stream(std::string_view name) const {
  // libzip is not safe for concurrent use of one handle: each stream has one
  // of its own, taken or opened under the lock and then read without it.
  std::lock_guard lock(impl_->mu);
  zip_t* zip = nullptr;
  if (!impl_->idle.empty()) {
    zip = impl_->idle.back();
    impl_->idle.pop_back();
  } else {
    auto opened = OpenZip(impl_->bytes);
    if (!opened) return utilx::Fail(opened.error());
    zip = *opened;
  }
  // The part gives the handle back when it goes (which takes the lock).
  auto part = ZipPart::Open(zip, name, false);
  if (!part) {
    impl_->idle.push_back(zip);
    return utilx::Fail(part.error());
  }
  (*part)->SetPool(impl_.get());
  return std::unique_ptr<PartStream>(std::move(*part));
}

}  // namespace xlsx
