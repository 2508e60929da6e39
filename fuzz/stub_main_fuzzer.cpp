// The whole stub through StubMain on mutated installers, with TMPDIR and the
// current directory in private scratch directories. After each run nothing
// may be left in either (no work directory, no stray file), the installer's
// own directory holds only the installer, and the exit code is 0, 1 or 2
// (the seeds' setup program is a script that exits with 0 at once).
//
// The stub starts its setup program through posix_spawn; the harness
// defines posix_spawn itself, so that every start is checked first: the
// program must be the work directory's "setup.exe" and must pass
// ValidateImage on its own. Only then is the real posix_spawn called.
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "launcher/stub_main.h"
#include "signature/image_validation.h"

namespace {

std::string installerDirectory;
std::string installerPath;
std::string tempDirectory;
std::string currentDirectory;
std::string harnessDirectory;  // libFuzzer's own, where it writes crash files
bool insideStub = false;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]);
  static Spawn real = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
  if (insideStub) {
    const std::string program = path;
    if (program.compare(0, tempDirectory.size() + 7, tempDirectory + "/ITMPD_") != 0 ||
        !EndsWith(program, "/setup.exe")) {
      std::fprintf(stderr, "the stub starts %s, not its work directory's setup.exe\n", path);
      std::abort();
    }
    if (!ValidateImage(fuzz::Wide(program), false)) {
      std::fprintf(stderr, "the stub starts %s, which does not pass ValidateImage\n", path);
      std::abort();
    }
  }
  return real(pid, path, actions, attributes, argv, envp);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitializeHarness();
  installerDirectory = fuzz::ScratchSubdirectory("download");
  installerPath = installerDirectory + "/installer.exe";
  tempDirectory = fuzz::ScratchSubdirectory("tmp");
  currentDirectory = fuzz::ScratchSubdirectory("cwd");
  setenv("TMPDIR", tempDirectory.c_str(), 1);
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) std::abort();
  harnessDirectory = here;
  std::free(here);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteFile(installerPath, data, size);
  const WideString installer = fuzz::Wide(installerPath);
  if (chdir(currentDirectory.c_str()) != 0) std::abort();
  insideStub = true;
  const int exitCode = StubMain(installer, {installer, u"/S"});
  insideStub = false;
  if (chdir(harnessDirectory.c_str()) != 0) std::abort();
  if (exitCode != 0 && exitCode != 1 && exitCode != 2) {
    std::fprintf(stderr, "exit code %d\n", exitCode);
    std::abort();
  }
  fuzz::RequireOnly(tempDirectory, {}, "in the temporary directory");
  fuzz::RequireOnly(currentDirectory, {}, "in the current directory");
  fuzz::RequireOnly(installerDirectory, {"installer.exe"}, "beside the installer");
  fuzz::ClearDebugLog();
  return 0;
}
