/*
 * Keeps the process-wide settings in one unlocked static record, which ScopedSettings overwrites
 * and its destructor puts back.
 */
#include "utilx/settings.h"

namespace utilx {

namespace {
Settings& current() {
  static Settings s;
  return s;
}
}  // namespace

const Settings& GetSettings() { return current(); }

ScopedSettings::ScopedSettings(const Settings& s) : saved_(current()) { current() = s; }
ScopedSettings::~ScopedSettings() { current() = saved_; }

}  // namespace utilx
