#pragma once
// Run-time loading of the CAN adapters' vendor libraries.
//
// A library is named by a setting: a bare file name ("libpcanbasic.so") is
// looked up only in the program's own folder and in the system's library
// folders, never through the working folder or the loader's environment; an
// absolute path is taken as it is. Either way the file and every folder above
// it must belong to root or to this user and be writable by nobody else, so
// no other account can put code into the process. A carried copy, when the
// build has one, is loaded from a sealed memory file that no other process
// can change or remove.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utilx/error.h"

namespace serialx::util::dynlib {

inline const utilx::Error ErrUntrustedPath = utilx::Error::New("library path is not trusted");
inline const utilx::Error ErrLibraryNotFound = utilx::Error::New("library not found");

// A loaded library. It is never unloaded: vendor libraries start threads of
// their own that would outlive an unload.
class Library {
 public:
  Library(void* handle, std::string origin) : handle_(handle), origin_(std::move(origin)) {}
  // The address of a symbol, or nullptr when the library lacks it.
  void* Symbol(const char* name) const;
  // Points fn at the function `name`, or at nullptr when the library lacks it.
  template <class Fn>
  void Bind(Fn*& fn, const char* name) const {
    fn = reinterpret_cast<Fn*>(Symbol(name));
  }
  // The path (or memory-file tag) the library was loaded from.
  const std::string& Origin() const { return origin_; }
  // Drops a library whose symbols did not fit; nothing of it may be used after.
  void Unload();

 private:
  void* handle_;
  std::string origin_;
};

// The bytes of a copy the build carries; none when it carries none.
using CarriedCopy = std::function<utilx::Result<std::vector<uint8_t>>()>;

struct LoadSpec {
  std::string name;                              // bare file name or absolute path
  CarriedCopy carried;                           // may be empty
  std::vector<std::filesystem::path> dirs = {};  // empty: DefaultSearchDirs()
};

// The program's own folder, then the system's library folders.
std::vector<std::filesystem::path> DefaultSearchDirs();

// Fails with ErrUntrustedPath unless the file is a regular file (not a link)
// and it and every folder above it belong to root or this user and are not
// writable by group or others.
[[nodiscard]] utilx::Status CheckTrusted(const std::filesystem::path& file);

// Where a named library would be loaded from: an absolute name as it is, a
// bare name in the first folder that has it. Names with a folder part that
// are not absolute are refused.
[[nodiscard]] utilx::Result<std::filesystem::path> Resolve(const std::string& name,
                                                           const std::vector<std::filesystem::path>& dirs);

// Loads the library by the rules above; when that fails and a carried copy
// exists, loads the copy from a sealed memory file. The error of the named
// load is kept beside the copy's when both fail.
[[nodiscard]] utilx::Result<std::shared_ptr<Library>> Load(const LoadSpec& spec);

// Loads bytes as a library through a sealed memory file.
[[nodiscard]] utilx::Result<std::shared_ptr<Library>> LoadFromMemory(const std::vector<uint8_t>& bytes,
                                                                     const std::string& tag);

// A library bound once per owner: the first Get runs the load, concurrent
// first callers wait for it, and a failed load is not tried again. Only the
// caller that ran the load sees its error; later callers get `later`.
template <class Binding>
class Once {
 public:
  using Loader = std::function<utilx::Result<std::shared_ptr<Binding>>()>;
  explicit Once(utilx::Error later) : later_(std::move(later)) {}
  utilx::Result<std::shared_ptr<Binding>> Get(const Loader& load) {
    bool ran = false;
    utilx::Error err;
    std::call_once(once_, [&] {
      ran = true;
      auto b = load();
      if (b) binding_ = *b;
      else err = b.error();
    });
    if (binding_) return binding_;
    if (ran) return utilx::Fail(err);
    return utilx::Fail(later_);
  }

 private:
  utilx::Error later_;
  std::once_flag once_;
  std::shared_ptr<Binding> binding_;
};

}  // namespace serialx::util::dynlib
