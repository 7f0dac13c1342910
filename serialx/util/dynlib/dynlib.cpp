#include "serialx/util/dynlib/dynlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace serialx::util::dynlib {

namespace fs = std::filesystem;
using utilx::Fail;

void* Library::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void Library::Unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

std::vector<fs::path> DefaultSearchDirs() {
  std::vector<fs::path> dirs;
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.is_absolute()) dirs.push_back(self.parent_path());
  for (const char* d : {"/usr/local/lib", "/usr/lib/x86_64-linux-gnu", "/usr/lib", "/lib/x86_64-linux-gnu", "/lib"})
    dirs.emplace_back(d);
  return dirs;
}

namespace {

bool ownerOK(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

utilx::Error untrusted(const fs::path& p, const char* why) {
  return utilx::Wrap(ErrUntrustedPath, fmt::format("library path is not trusted: {}: {}", p.string(), why));
}

}  // namespace

utilx::Status CheckTrusted(const fs::path& file) {
  if (!file.is_absolute()) return Fail(untrusted(file, "not absolute"));
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return Fail(untrusted(file, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return Fail(untrusted(file, "not a regular file"));
  if (!ownerOK(st)) return Fail(untrusted(file, "owned by another user"));
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Fail(untrusted(file, "writable by others"));
  // Every folder above: a folder others may write lets them swap the file.
  for (fs::path dir = file.lexically_normal().parent_path();; dir = dir.parent_path()) {
    struct stat ds {};
    if (::lstat(dir.c_str(), &ds) != 0) return Fail(untrusted(dir, std::strerror(errno)));
    if (S_ISLNK(ds.st_mode)) {
      // A link owned by root (such as /lib on merged systems) is part of the
      // system; its target is checked as the folder it names.
      if (ds.st_uid != 0) return Fail(untrusted(dir, "a link owned by another user"));
      if (::stat(dir.c_str(), &ds) != 0) return Fail(untrusted(dir, std::strerror(errno)));
    }
    if (!S_ISDIR(ds.st_mode)) return Fail(untrusted(dir, "not a folder"));
    if (!ownerOK(ds)) return Fail(untrusted(dir, "folder owned by another user"));
    // A folder others may write with its sticky bit set (such as /tmp) keeps
    // them from renaming or removing what they do not own: still trusted.
    if ((ds.st_mode & (S_IWGRP | S_IWOTH)) && !(ds.st_mode & S_ISVTX))
      return Fail(untrusted(dir, "folder writable by others"));
    if (dir == dir.root_path()) break;
  }
  return utilx::Ok();
}

utilx::Result<fs::path> Resolve(const std::string& name, const std::vector<fs::path>& dirs) {
  if (name.empty() || name.find('\0') != std::string::npos)
    return Fail(utilx::Wrap(ErrLibraryNotFound, "library not found: empty name"));
  const fs::path p(name);
  if (p.is_absolute()) return p;
  if (name.find('/') != std::string::npos || name == "." || name == "..") return Fail(untrusted(p, "a relative path"));
  for (const auto& d : dirs.empty() ? DefaultSearchDirs() : dirs) {
    if (!d.is_absolute()) continue;
    std::error_code ec;
    if (fs::exists(d / p, ec)) return d / p;
  }
  return Fail(utilx::Wrap(ErrLibraryNotFound, fmt::format("library not found: {}", name)));
}

namespace {

utilx::Result<std::shared_ptr<Library>> openPath(const fs::path& p) {
  if (auto st = CheckTrusted(p); !st) return Fail(st.error());
  // The path is absolute, so dlopen does no search of its own.
  void* h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    return Fail(utilx::Error::New(fmt::format("dlopen {}: {}", p.string(), e ? e : "failed")));
  }
  return std::make_shared<Library>(h, p.string());
}

}  // namespace

utilx::Result<std::shared_ptr<Library>> LoadFromMemory(const std::vector<uint8_t>& bytes, const std::string& tag) {
  int fd = ::memfd_create(tag.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return Fail(utilx::Error::New(fmt::format("memfd_create: {}", std::strerror(errno))));
  // Closed only when the load fails: the loader knows an object by its path,
  // so a later memory file given the same descriptor number would be taken
  // for this one. A loaded library stays for the process anyway.
  struct Closer {
    int fd;
    bool keep = false;
    ~Closer() {
      if (!keep) ::close(fd);
    }
  } closer{fd};
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(utilx::Error::New(fmt::format("write memory file: {}", std::strerror(errno))));
    done += static_cast<size_t>(n);
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return Fail(utilx::Error::New(fmt::format("seal memory file: {}", std::strerror(errno))));
  const std::string path = fmt::format("/proc/self/fd/{}", fd);
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = ::dlerror();
    return Fail(utilx::Error::New(fmt::format("load carried copy: {}", e ? e : "failed")));
  }
  closer.keep = true;
  return std::make_shared<Library>(h, "memfd:" + tag);
}

utilx::Result<std::shared_ptr<Library>> Load(const LoadSpec& spec) {
  utilx::Error named;
  auto p = Resolve(spec.name, spec.dirs);
  if (p) {
    auto lib = openPath(*p);
    if (lib) return lib;
    named = lib.error();
  } else {
    named = p.error();
  }
  if (!spec.carried) return Fail(named);
  auto bytes = spec.carried();
  if (!bytes) return Fail(utilx::Join({named, bytes.error()}));
  auto lib = LoadFromMemory(*bytes, fs::path(spec.name).filename().string());
  if (!lib) return Fail(utilx::Join({named, lib.error()}));
  return lib;
}

}  // namespace serialx::util::dynlib
