// Packing the working folder. The archive goes to a temporary file beside
// the package and replaces it only once it is complete and on disk.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "tunivo/dpjfile/dpjfile.h"
#include "utilx/file.h"
#include "utilx/logx/logger.h"

namespace tunivo::dpjfile {
namespace fs = std::filesystem;
namespace {

utilx::Error sysErr(std::string_view what, const std::string& path, int err) {
  return utilx::Error::New(fmt::format("{} {}: {}", what, path, std::strerror(err)));
}

utilx::Error ecErr(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return utilx::Error::New(fmt::format("{} {}: {}", what, path.string(), ec.message()));
}

// The text records store: the target folder and the file name, cleaned, in
// the system's separator.
std::string packagePath(const std::string& targetDir, const std::string& name) {
  // The extension is appended, not substituted, so a name like "v1.2" keeps its ".2". A folder
  // "/data/./out/" is cleaned to "/data/out", and an empty folder leaves a bare relative name.
  fs::path p = (fs::path(targetDir) / (name + std::string(kExt))).lexically_normal();
#ifdef _WIN32
  p.make_preferred();
#endif
  return p.string();
}

// One file to pack: where it is read from, and the name it gets in the archive.
struct Member {
  fs::path file;
  std::string as;
};

// Regular files only: folders get no members, and anything else (a link, a
// device) is not the project's content.
std::vector<Member> walk(const fs::path& dir) {
  std::vector<Member> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // is_regular_file follows links, so a link to a regular file would pass it; the second test
    // drops those.
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    // The stored name is relative to the working folder and uses "/", for example "sub/a.txt",
    // which is the form memberPath splits when unpacking.
    Member m{it->path(), it->path().lexically_relative(dir).generic_string()};
    utilx::logx::Info("zip dpj file", "path", m.file.string(), "as", m.as);
    out.push_back(std::move(m));
  }
  // Directory iteration has no defined order; sorting by stored name makes the member order depend
  // on the names alone.
  std::sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.as < b.as; });
  return out;
}

utilx::Error archiveErr(archive* a, std::string_view what) {
  const char* s = archive_error_string(a);
  return utilx::Error::New(fmt::format("{}: {}", what, s ? s : "archive error"));
}

struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Writes one header, then exactly the number of bytes that header declares, then closes the entry.
// The calls must keep this order, and an error leaves the archive incomplete, so the caller gives
// up on it.
utilx::Status writeMember(archive* a, const Member& m) {
  struct stat st {};
  if (::stat(m.file.c_str(), &st) != 0) return utilx::Fail(sysErr("stat", m.file.string(), errno));
  std::ifstream in(m.file, std::ios::binary);
  if (!in) return utilx::Fail(sysErr("open", m.file.string(), errno));
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(e.get(), m.as.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  // The same mask as on unpacking: a file with mode 04755 is stored as 0755.
  archive_entry_set_perm(e.get(), st.st_mode & 0777);
  archive_entry_set_size(e.get(), st.st_size);
  archive_entry_set_mtime(e.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (archive_write_header(a, e.get()) != ARCHIVE_OK) return utilx::Fail(archiveErr(a, "write header"));
  std::vector<char> buf(64 * 1024);
  // The size is fixed by the stat above, since the header already holds it. A 100000-byte file is
  // read as 65536 and then 34464 bytes; anything appended to it meanwhile is left out.
  int64_t left = st.st_size;
  while (left > 0 && in) {
    in.read(buf.data(), static_cast<std::streamsize>(std::min<int64_t>(left, buf.size())));
    auto n = in.gcount();
    if (n <= 0) break;
    if (archive_write_data(a, buf.data(), static_cast<size_t>(n)) < 0) return utilx::Fail(archiveErr(a, "write data"));
    left -= n;
  }
  // Bytes still missing here mean that the file became shorter or that reading stopped early. The
  // member cannot match its header, so packing fails.
  if (left > 0)
    return utilx::Fail(utilx::Error::New(fmt::format("read {}: file shrank while packing", m.file.string())));
  if (archive_write_finish_entry(a) != ARCHIVE_OK) return utilx::Fail(archiveErr(a, "finish entry"));
  return utilx::Ok();
}

// Writes the archive into fd; the caller closes fd.
utilx::Status writeArchive(const utilx::Context& ctx, int fd, const std::vector<Member>& members) {
  // The deleter frees the writer on each return path, including the failures during setup.
  std::unique_ptr<archive, WriterFree> a(archive_write_new());
  if (!a) return utilx::Fail(utilx::Error::New("archive: out of memory"));
  // openArchive in the unpacking code accepts this pair, gzip around tar. Restricted pax adds
  // extended headers only where the plain tar fields are not enough, such as for long names.
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK)
    return utilx::Fail(archiveErr(a.get(), "archive setup"));
  // No padding of the last block beyond the tar format's own.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  if (archive_write_open_fd(a.get(), fd) != ARCHIVE_OK) return utilx::Fail(archiveErr(a.get(), "archive open"));
  for (const auto& m : members) {
    if (auto e = ctx.Err()) return utilx::Fail(e);
    if (auto st = writeMember(a.get(), m); !st) return st;
  }
  // Closing writes the end-of-archive blocks and flushes gzip. It is called explicitly because the
  // deleter would discard an error from that last output.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return utilx::Fail(archiveErr(a.get(), "archive close"));
  return utilx::Ok();
}

}  // namespace

// Packs the working folder as targetDir/name plus the extension. Failures before the final path is
// known return an empty path; a failed write returns the path together with the error.
Packed ZipDPJ(const utilx::Context& ctx, const std::string& rootPath, const std::string& targetDir,
              const std::string& name, const std::optional<std::string>& cfg) {
  utilx::logx::Info("zip dpj ", "rootPath", rootPath, "targetPath", targetDir, "cfg",
                    static_cast<int64_t>(cfg ? cfg->size() : 0));
  // The name comes from the page: it must stay one file in targetDir.
  if (!IsBaseName(name)) return {"", utilx::Wrap(ErrBadName, fmt::format("invalid package name \"{}\"", name))};
  if (auto e = ctx.Err()) return {"", e};

  // The mutex UnZipZPJ holds while it refills the folder. It stays locked through the write, so an
  // unpack cannot change the files being read.
  std::lock_guard lk(WorkDirMutex());
  const fs::path dir = WorkDir(rootPath);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    auto err = ecErr("mkdir", dir, ec);
    utilx::logx::Error("mk all error", "err", err);
    return {"", err};
  }
  const fs::path cfgFile = dir / std::string(kCfgName);
  // A given configuration is written into the folder before walk() lists it, which is how it gets
  // into the archive. Without one, the file left there earlier is used, and its absence ends the
  // call with ErrNoCfg.
  if (cfg) {
    if (auto w = WriteFile(cfgFile, *cfg); !w) {
      utilx::logx::Error("mk WriteFile error", "err", w.error());
      return {"", w.error()};
    }
  } else if (std::error_code sec; !fs::is_regular_file(cfgFile, sec)) {
    utilx::logx::Error("zip dpj cfg data not exist in folder", "err", ecErr("stat", cfgFile, sec), "cfgFileName",
                       cfgFile.string());
    return {"", ErrNoCfg};
  }

  const auto members = walk(dir);

  // An empty targetDir means the current directory, and there is nothing to create for it.
  if (!targetDir.empty() && !fs::exists(targetDir, ec)) {
    fs::create_directories(targetDir, ec);
    if (ec) {
      auto err = ecErr("mkdir", targetDir, ec);
      utilx::logx::Error("MkdirAll error", "err", err);
      return {"", err};
    }
  }

  const std::string path = packagePath(targetDir, name);
  // A replaced package keeps its permission bits.
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  utilx::logx::Info("zip dpj file", "dpjPath", path);
  // The member list was taken before this call creates any output, so a temporary file is not
  // packed even if targetDir lies inside the working folder.
  auto st = utilx::ReplaceFile(path, mode, [&](int fd) { return writeArchive(ctx, fd, members); });
  if (!st) {
    utilx::logx::Error("OpenFile error", "err", st.error());
    return {path, st.error()};
  }
  return {path, {}};
}

}  // namespace tunivo::dpjfile
