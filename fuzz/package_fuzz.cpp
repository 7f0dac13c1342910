// The project package: the tar archive unpacked into a scratch working
// folder, and the JSON of its configuration member.
//
// Input: mode; mode 0 is the package's bytes as they are; mode 1 gives
// entries (a type byte, a name of up to 255 bytes, content with a 16-bit
// length), written as a sound tar archive so that the fuzzer reaches the
// entry checks and the unpacking.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fuzz/common.h"
#include "tunivo/dpjfile/dpjfile.h"
#include "utilx/json.h"

namespace fs = std::filesystem;

namespace {

void putOctal(char* field, size_t width, uint64_t v) {
  std::string s(width - 1, '0');
  for (size_t i = width - 1; i-- > 0; v >>= 3) s[i] = static_cast<char>('0' + (v & 7));
  std::copy(s.begin(), s.end(), field);
  field[width - 1] = '\0';
}

std::string tarOf(fuzz::Input& in) {
  static const char kTypes[] = {'0', '5', '2', '1', '3', '6', 'x', 'L'};
  std::string out;
  for (int i = 0; i < 16 && !in.Empty(); ++i) {
    const char type = kTypes[in.Byte() % std::size(kTypes)];
    std::string name = in.Text(in.Byte());
    const std::string content = in.Text(in.U16());
    char h[512] = {};
    std::copy_n(name.data(), std::min<size_t>(name.size(), 100), h);
    putOctal(h + 100, 8, 0644);
    putOctal(h + 108, 8, 0);
    putOctal(h + 116, 8, 0);
    putOctal(h + 124, 12, type == '5' ? 0 : content.size());
    putOctal(h + 136, 12, 0);
    h[156] = type;
    if (type == '2' || type == '1') std::copy_n("target", 6, h + 157);
    std::copy_n("ustar", 6, h + 257);
    h[263] = '0', h[264] = '0';
    std::fill(h + 148, h + 156, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    putOctal(h + 148, 7, sum);
    h[155] = ' ';
    out.append(h, sizeof h);
    if (type != '5') {
      out += content;
      out.append((512 - content.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tunivo-fuzz-package-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Quiet();
  fuzz::Input in(data, size);
  const bool wrap = in.Byte() & 1;
  const std::string bytes = wrap ? tarOf(in) : in.RestText();
  const fs::path root = scratch() / "root";
  const fs::path package = scratch() / "p.tnprj";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  {
    std::ofstream f(package, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  tunivo::dpjfile::UnpackLimits limits;
  limits.maxTotalBytes = 1 << 20;
  limits.maxEntries = 64;
  auto cfg = tunivo::dpjfile::UnZipZPJ(utilx::Context(), root.string(), package.string(), limits);
  const fs::path work = tunivo::dpjfile::WorkDir(root);
  // Nothing lands outside the working folder, and nothing there is a link.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    FUZZ_CHECK(!it->is_symlink());
    const std::string p = it->path().string();
    FUZZ_CHECK(p == work.string() || p.starts_with(work.string() + "/"));
  }
  if (cfg) {
    auto file = tunivo::dpjfile::ReadFile(work / tunivo::dpjfile::kCfgName);
    FUZZ_CHECK(file && *file == *cfg);
    // The configuration is JSON to the program: read it as the project does.
    if (auto j = utilx::ParseJson<nlohmann::ordered_json>(*cfg); j && fuzz::ValidUtf8(*cfg)) {
      auto back = utilx::ParseJson<nlohmann::ordered_json>(utilx::DumpJson(*j));
      FUZZ_CHECK(back && utilx::DumpJson(*back) == utilx::DumpJson(*j));
    }
  }
  return 0;
}
