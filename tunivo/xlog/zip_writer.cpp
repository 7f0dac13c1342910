/*
 * Builds a zip archive in one forward pass, without seeking back. AddStored writes a local header
 * and the raw bytes and remembers the entry; Finish writes the central directory and the end
 * record from what was remembered. All bytes go through put, which counts them in offset_, and the
 * directory locates each entry by that count. The descriptor therefore has to stand at the start
 * of an empty file before the first entry, and Finish has to come last.
 */
#include "tunivo/xlog/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

namespace tunivo::xlog {

namespace {

// Zip numbers are little-endian; shifting gives that order on any machine, so 20 becomes the bytes
// 14 00 in hex.
void le16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr uint16_t kVersion = 20;  // 2.0: stored entries, folders
// Marks a name as UTF-8; left out for ASCII names, which read the same either way.
constexpr uint16_t kUtf8Name = 0x0800;

}  // namespace

utilx::Status ZipWriter::put(std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes, so the loop goes on with the rest, and offset_ grows
    // by what was really written.
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return utilx::Fail(utilx::Errorf("write zip: %s", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset_ += static_cast<uint64_t>(n);
  }
  return utilx::Ok();
}

utilx::Status ZipWriter::AddStored(std::string_view name, std::string_view data,
                                   std::chrono::system_clock::time_point mtime) {
  // Without the zip64 extension sizes, offsets and counts are 32 and 16 bits.
  if (data.size() >= kMax32 || offset_ >= kMax32 || name.size() > 0xFFFF || entries_.size() >= 0xFFFF)
    return utilx::Fail(utilx::Error::New("zip archive too large"));
  Entry e;
  e.name = std::string(name);
  e.size = static_cast<uint32_t>(data.size());
  e.offset = static_cast<uint32_t>(offset_);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t done = 0; done < data.size();) {
    // zlib takes the length as uInt, so the data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // three rounds.
    size_t n = std::min<size_t>(data.size() - done, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + done), static_cast<uInt>(n));
    done += n;
  }
  e.crc = static_cast<uint32_t>(crc);
  std::time_t tt = std::chrono::system_clock::to_time_t(mtime);
  std::tm tm{};
  localtime_r(&tt, &tm);
  if (tm.tm_year < 80) {  // DOS dates start in 1980
    tm = std::tm{};
    tm.tm_mday = 1;
    tm.tm_year = 80;
  }
  // Seconds are kept in steps of two: 06:13:20 gives 6 << 11 | 13 << 5 | 10 = 12714.
  e.dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  // tm_mon counts from 0 and the year from 1980: 2023-11-15 gives 43 << 9 | 11 << 5 | 15 = 22383.
  e.dosDate = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);

  std::string h;
  le32(h, 0x04034b50);
  le16(h, kVersion);
  le16(h, isAscii(name) ? 0 : kUtf8Name);
  le16(h, 0);  // stored
  le16(h, e.dosTime);
  le16(h, e.dosDate);
  le32(h, e.crc);
  // Stored data has the same compressed and uncompressed size, so the value is written twice.
  le32(h, e.size);
  le32(h, e.size);
  le16(h, static_cast<uint32_t>(name.size()));
  le16(h, 0);
  h += name;
  if (auto st = put(h); !st) return st;
  if (auto st = put(data); !st) return st;
  // Remembered only after both writes succeeded, so the directory lists no partial entry.
  entries_.push_back(std::move(e));
  return utilx::Ok();
}

utilx::Status ZipWriter::Finish() {
  // AddStored checks the offset where an entry begins, so the last one can still have run past the
  // limit.
  if (offset_ >= kMax32) return utilx::Fail(utilx::Error::New("zip archive too large"));
  uint64_t dirStart = offset_;
  std::string d;
  for (const Entry& e : entries_) {
    le32(d, 0x02014b50);
    le16(d, (3u << 8) | kVersion);  // made on Unix, so the mode below counts
    le16(d, kVersion);
    le16(d, isAscii(e.name) ? 0 : kUtf8Name);
    le16(d, 0);
    le16(d, e.dosTime);
    le16(d, e.dosDate);
    le32(d, e.crc);
    le32(d, e.size);
    le32(d, e.size);
    le16(d, static_cast<uint32_t>(e.name.size()));
    le16(d, 0);               // extra
    le16(d, 0);               // comment
    le16(d, 0);               // disk
    le16(d, 0);               // internal attributes
    // The Unix mode belongs in the upper 16 bits of the external attributes.
    le32(d, 0100600u << 16);  // regular file, rw-------
    le32(d, e.offset);
    d += e.name;
  }
  if (dirStart + d.size() >= kMax32) return utilx::Fail(utilx::Error::New("zip archive too large"));
  // Taken before the end record joins the same string, as that record is not part of the
  // directory's size.
  const uint32_t dirSize = static_cast<uint32_t>(d.size());
  le32(d, 0x06054b50);
  le16(d, 0);
  le16(d, 0);
  // Entries on this disk, then in total: equal for a single file, and within 16 bits through
  // AddStored's limit.
  le16(d, static_cast<uint32_t>(entries_.size()));
  le16(d, static_cast<uint32_t>(entries_.size()));
  le32(d, dirSize);
  le32(d, static_cast<uint32_t>(dirStart));
  le16(d, 0);
  return put(d);
}

}  // namespace tunivo::xlog
