// qzbundle build --keys DIR --setup SETUP --payload DIR --script FILE
//                [--stub STUB] [--type TEXT] [--header-neutral] [--strict]
//                [--quiet] --out OUT
// Turns a payload folder and an install script into a finished installer:
// archive, attach, sign, stamp the stub's keys, seal. The script is checked
// first; its findings name their lines.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "installer_build.h"
#include "key_directory.h"
#include "platform/platform.h"
#include "support/text_conversion.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Megabytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%u bytes", static_cast<unsigned>(bytes));
  } else if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

// Where an installed qzbundle finds the released stub: beside itself (the
// Windows zip), in ../share/qzbundle (the Debian package), or in a build
// tree's Windows build.
std::string FindInstalledStub() {
  const fs::path self = fs::u8path(WideToUtf8(platform::ModulePath()));
  const fs::path dir = self.parent_path();
  const fs::path candidates[] = {
      dir / "Stub.exe",
      dir / ".." / "share" / "qzbundle" / "Stub.exe",
      dir / ".." / ".." / "windows" / "bin" / "release" / "Stub.exe",
  };
  std::error_code code;
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, code)) return candidate.lexically_normal().u8string();
  }
  return std::string();
}

// Progress on one line of standard error, rewritten at most five times a
// second: phase, bytes, rate, time left.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled(enabled), start(Clock::now()) {}
  ~ProgressLine() { Finish(); }

  void Update(BuildPhase phase, uint64_t done, uint64_t total) {
    if (!enabled) return;
    const Clock::time_point now = Clock::now();
    if (phase == lastPhase && done != total && now - lastDraw < std::chrono::milliseconds(200)) return;
    if (phase != lastPhase) phaseStart = now;
    lastPhase = phase;
    lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - phaseStart).count();
    const double rate = seconds > 0.05 ? static_cast<double>(done) / seconds : 0.0;
    const char* name = phase == BuildPhase::Archive ? "archiving" : phase == BuildPhase::Attach ? "attaching" : "sealing";
    char left[32] = "";
    if (rate > 0 && total > done) {
      std::snprintf(left, sizeof left, ", %.0f s left", static_cast<double>(total - done) / rate);
    }
    std::fprintf(stderr, "\r%-10s %s of %s, %.1f MB/s%s\033[K", name, Megabytes(done).c_str(),
                 Megabytes(total).c_str(), rate / 1e6, left);
    std::fflush(stderr);
    drawn = true;
  }

  void Finish() {
    if (drawn) std::fprintf(stderr, "\r\033[K");
    drawn = false;
  }

  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

 private:
  bool enabled;
  bool drawn = false;
  Clock::time_point start;
  Clock::time_point phaseStart;
  Clock::time_point lastDraw;
  BuildPhase lastPhase = BuildPhase::Archive;
};

}  // namespace

int RunBuildCommand(const std::vector<std::string>& args) {
  const char* CommandName = "build";
  std::string keyDir;
  BuildRequest request;
  bool quiet = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--keys" && hasValue) {
      keyDir = args[++i];
    } else if (arg == "--setup" && hasValue) {
      request.setupPath = args[++i];
    } else if (arg == "--payload" && hasValue) {
      request.payloadDir = args[++i];
    } else if (arg == "--script" && hasValue) {
      request.scriptPath = args[++i];
    } else if (arg == "--stub" && hasValue) {
      request.stubPath = args[++i];
    } else if (arg == "--type" && hasValue) {
      request.runType = args[++i];
    } else if (arg == "--out" && hasValue) {
      request.outPath = args[++i];
    } else if (arg == "--header-neutral") {
      request.headerNeutral = true;
    } else if (arg == "--strict") {
      request.strict = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      return CommandUsageError(CommandName, "unknown or incomplete option " + arg);
    }
  }
  if (keyDir.empty() || request.setupPath.empty() || request.payloadDir.empty() || request.scriptPath.empty() ||
      request.outPath.empty()) {
    return CommandUsageError(CommandName, "--keys, --setup, --payload, --script and --out are required");
  }
  if (request.stubPath.empty()) {
    request.stubPath = FindInstalledStub();
    if (request.stubPath.empty()) {
      return CommandFailed(CommandName, "no installed Stub.exe was found; name one with --stub");
    }
  }

  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(keyDir, true, &keys, &error)) return CommandFailed(CommandName, error);

  BuildSummary summary;
  ProgressLine line(!quiet && platform::StandardErrorIsTerminal());
  const bool built = BuildInstaller(
      request, keys, [&](BuildPhase phase, uint64_t done, uint64_t total) { line.Update(phase, done, total); },
      &summary, &error);
  line.Finish();
  for (const ScriptFinding& finding : summary.findings) {
    std::fprintf(stderr, "%s:%s %s: %s\n", request.scriptPath.c_str(),
                 finding.line > 0 ? (std::to_string(finding.line) + ":").c_str() : "",
                 finding.error || request.strict ? "error" : "warning", finding.message.c_str());
  }
  if (!built) return CommandFailed(CommandName, error);
  std::printf("built %s: %s, %u payload file%s (%s) in a %s archive, %.1f s\n", request.outPath.c_str(),
              Megabytes(summary.installerBytes).c_str(), summary.entries, summary.entries == 1 ? "" : "s",
              Megabytes(summary.payloadBytes).c_str(), Megabytes(summary.archiveBytes).c_str(), line.Seconds());
  return 0;
}
