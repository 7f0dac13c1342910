#pragma once
// Starting a program from an argument vector, never through a shell. Every
// program the opener and the browser launcher start goes through the
// process's Runner, so a build can put another one in its place.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "utilx/context.h"
#include "utilx/error.h"

namespace tunivo::binx {

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs argv (argv[0] looked up in PATH) in folder and waits for it; once
  // ctx ends the program is let go (asked to stop, then made to, and reaped).
  // Fails when it cannot be started or ends with another status than 0.
  virtual utilx::Status Run(const utilx::Context& ctx, const std::vector<std::string>& argv,
                            const std::filesystem::path& folder) = 0;
};

// posix_spawn in a session of its own, with the environment less its
// secrets and the ordinary signal dispositions, output discarded.
class SpawnRunner final : public Runner {
 public:
  utilx::Status Run(const utilx::Context& ctx, const std::vector<std::string>& argv,
                    const std::filesystem::path& folder) override;
};

// The process's Runner: a SpawnRunner unless replaced.
std::shared_ptr<Runner> DefaultRunner();
// Replaces it for the whole process; nullptr restores the SpawnRunner.
void SetDefaultRunner(std::shared_ptr<Runner> r);

}  // namespace tunivo::binx
