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
  // The candidates are tried in order and the first regular file wins. The error_code form makes a
  // path that cannot be examined count as absent instead of throwing, and an empty string means no
  // stub was found.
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
  // start is taken at construction, so Seconds() measures the whole build, while phaseStart
  // measures only the current phase.
  explicit ProgressLine(bool enabled) : enabled(enabled), start(Clock::now()) {}
  ~ProgressLine() { Finish(); }

  // A redraw is skipped only when the phase is unchanged, the phase is not finished, and less than
  // 200 ms have passed since the last one. The final update of a phase is therefore always drawn.
  void Update(BuildPhase phase, uint64_t done, uint64_t total) {
    if (!enabled) return;
    const Clock::time_point now = Clock::now();
    if (phase == lastPhase && done != total && now - lastDraw < std::chrono::milliseconds(200)) return;
    // A change of phase restarts the phase clock, so the rate and the time left refer to the
    // current phase only.
    if (phase != lastPhase) phaseStart = now;
    lastPhase = phase;
    lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - phaseStart).count();
    // Below 0.05 s of elapsed time the rate is taken as 0, which also suppresses the time-left
    // text.
    const double rate = seconds > 0.05 ? static_cast<double>(done) / seconds : 0.0;
    // Any phase other than Archive or Attach is labelled "sealing".
    const char* name = phase == BuildPhase::Archive  ? "archiving"
                       : phase == BuildPhase::Attach ? "attaching"
                                                     : "sealing";
    char left[32] = "";
    if (rate > 0 && total > done) {
      // For example, 40 MB left at 8 MB/s prints ", 5 s left".
      std::snprintf(left, sizeof left, ", %.0f s left", static_cast<double>(total - done) / rate);
    }
    // "\r" returns to the start of the line and "\033[K" erases the rest of it, so a shorter text
    // leaves nothing of the previous one behind.
    std::fprintf(stderr, "\r%-10s %s of %s, %.1f MB/s%s\033[K", name, Megabytes(done).c_str(),
                 Megabytes(total).c_str(), rate / 1e6, left);
    std::fflush(stderr);
    drawn = true;
  }

  // The line is erased only if something was drawn, and drawn is reset afterwards, so the explicit
  // call in RunBuild and the later one from the destructor do not both print.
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

// The request is filled from the options, a stub is found if none was named, the keys are loaded
// with private keys required, and BuildInstaller runs with the progress line as its callback. The
// script findings are printed next, then the summary.
int RunBuild(const CommandArguments& arguments) {
  const char* CommandName = "build";
  const std::string keyDir = arguments.Value("--keys");
  BuildRequest request;
  request.setupPath = arguments.Value("--setup");
  request.payloadDir = arguments.Value("--payload");
  request.scriptPath = arguments.Value("--script");
  request.stubPath = arguments.Value("--stub");
  // When --type is absent, runType keeps the BuildRequest default.
  if (arguments.Has("--type")) request.runType = arguments.Value("--type");
  request.outPath = arguments.Value("--out");
  request.headerNeutral = arguments.Has("--header-neutral");
  request.strict = arguments.Has("--strict");
  const bool quiet = arguments.Has("--quiet");
  if (request.stubPath.empty()) {
    request.stubPath = FindInstalledStub();
    if (request.stubPath.empty()) {
      return CommandFailed(CommandName, "no installed Stub.exe was found; name one with --stub");
    }
  }

  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(keyDir, PrivateKeys::Required, &keys, &error))
    return CommandFailed(CommandName, error);

  BuildSummary summary;
  // Progress is shown only when not quiet and standard error is a terminal, so redirected output
  // never carries the carriage returns or escape sequences.
  ProgressLine line(!quiet && platform::StandardErrorIsTerminal());
  const bool built = BuildInstaller(
      request, keys,
      [&](BuildPhase phase, uint64_t done, uint64_t total) { line.Update(phase, done, total); }, &summary,
      &error);
  // The progress line is cleared first so that the findings do not print on top of it.
  line.Finish();
  for (const ScriptFinding& finding : summary.findings) {
    // Findings are printed even when the build failed, as "script:3: error: message"; a finding
    // numbered 0 prints as "script: warning: message". With --strict, every finding is labelled an
    // error.
    std::fprintf(stderr, "%s:%s %s: %s\n", request.scriptPath.c_str(),
                 finding.line > 0 ? (std::to_string(finding.line) + ":").c_str() : "",
                 finding.error || request.strict ? "error" : "warning", finding.message.c_str());
  }
  // The failure is reported only after the findings, so the script lines that caused it are
  // already on screen.
  if (!built) return CommandFailed(CommandName, error);
  std::printf("built %s: %s, %u payload file%s (%s) in a %s archive, %.1f s\n", request.outPath.c_str(),
              Megabytes(summary.installerBytes).c_str(), summary.entries, summary.entries == 1 ? "" : "s",
              Megabytes(summary.payloadBytes).c_str(), Megabytes(summary.archiveBytes).c_str(),
              line.Seconds());
  return 0;
}

}  // namespace

const CommandSpec BuildCommand = {
    "build",
    {KeyDirectoryOption(OptionNeed::Required,
                        "the key directory (private keys included) to sign and stamp with"),
     {"--setup", "SETUP", OptionNeed::Required, "the real setup program"},
     {"--payload", "DIR", OptionNeed::Required,
      "every file below DIR becomes an archive entry (relative path, backslashes)"},
     {"--script", "FILE", OptionNeed::Required,
      "the install script; checked against the payload before anything is written"},
     {"--stub", "STUB", OptionNeed::Optional, "the stub to seal (default: the installed released Stub.exe)"},
     {"--type", "TEXT", OptionNeed::Optional, "the run mode (default gui)"},
     {"--header-neutral", nullptr, OptionNeed::Optional,
      "sign so the installer stays verifiable after Authenticode signing"},
     {"--strict", nullptr, OptionNeed::Optional, "treat the script's warnings as errors"},
     {"--quiet", nullptr, OptionNeed::Optional, "no progress on the terminal"},
     {"--out", "OUT", OptionNeed::Required, "the installer to write"}},
    "",
    0,
    0,
    "takes no operands",
    "make an installer in one step: archive the payload folder and the script, attach and sign the setup "
    "program, stamp the stub's keys, seal",
    RunBuild};
