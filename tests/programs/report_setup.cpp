// A stand-in for a real setup program, for the end-to-end tests: it reports
// how it was started and what it found, then ends with the exit code it is
// told to. Built natively and for Windows from this one source, with the
// platform layer only.
//
// Environment:
//   STUB_TEST_REPORT      file the report is appended to (UTF-8; created if
//                         absent); no report without it
//   STUB_TEST_EXIT_CODE   exit code, decimal (default 0)
//   STUB_TEST_PLANT_LINK  absolute path of a directory: a link to it named
//                         "planted-link" is made in the current directory
//                         before "end" is written, and "link=made" or
//                         "link=failed" reported
//   STUB_TEST_SLEEP_MS    milliseconds to wait after the report, before exiting
//
// The report, one line each:
//   start
//   commandline=<the command line as one text>
//   arg<i>=<argument i>          for every argument, from 0
//   cwd=<current directory>
//   file=<path>                  every file under the current directory,
//                                relative, with backslashes, sorted
//   link=<made|failed>           only with STUB_TEST_PLANT_LINK
//   end
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

std::string Utf8(const WideString& text) {
  if (text.empty()) return std::string();
  const int size =
      platform::ConvertWideToUtf8(text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  platform::ConvertWideToUtf8(text.data(), static_cast<int>(text.size()), &out[0], size, nullptr);
  return out;
}

std::string Environment(const char16_t* name) {
  WideString value;
  return platform::ReadEnvironmentVariable(name, &value) ? Utf8(value) : std::string();
}

// Every file under `directory`, as paths relative to `prefix` with
// backslashes. Links are neither followed nor listed.
void ListFiles(const WideString& directory, const std::string& prefix, std::vector<std::string>* files) {
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(directory, &entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.isLink) continue;
    const std::string relative = prefix + Utf8(entry.name);
    if (entry.isDirectory) {
      ListFiles(directory + platform::PathSeparator() + entry.name, relative + "\\", files);
    } else {
      files->push_back(relative);
    }
  }
}

}  // namespace

int main() {
  const WideString cwd = platform::CurrentDirectory();
  std::string report = "start\n";
  report += "commandline=" + Utf8(platform::ProcessCommandLine()) + "\n";
  const std::vector<WideString> args = platform::CommandLineArguments();
  for (size_t i = 0; i < args.size(); ++i) report += "arg" + std::to_string(i) + "=" + Utf8(args[i]) + "\n";
  report += "cwd=" + Utf8(cwd) + "\n";
  std::vector<std::string> files;
  ListFiles(cwd, "", &files);
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) report += "file=" + file + "\n";

  WideString linkTarget;
  if (platform::ReadEnvironmentVariable(u"STUB_TEST_PLANT_LINK", &linkTarget) && !linkTarget.empty()) {
    const WideString link = cwd + platform::PathSeparator() + u"planted-link";
    if (platform::CreateDirectoryLink(link, linkTarget)) {
      report += "link=made\n";
    } else {
      report += "link=failed\n";
      std::fprintf(stderr, "report_setup: cannot make a link to %s\n", Utf8(linkTarget).c_str());
    }
  }
  report += "end\n";

  WideString reportPath;
  if (platform::ReadEnvironmentVariable(u"STUB_TEST_REPORT", &reportPath) && !reportPath.empty()) {
    // One write, so that the report appears whole.
    platform::File out;
    if (!out.Open(reportPath, platform::OpenMode::StreamAppend) ||
        out.Write(report.data(), report.size()) != report.size()) {
      std::fprintf(stderr, "report_setup: cannot write the report to %s\n", Utf8(reportPath).c_str());
    }
  }

  const std::string sleep = Environment(u"STUB_TEST_SLEEP_MS");
  if (!sleep.empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(sleep.c_str(), nullptr, 10)));
  const std::string code = Environment(u"STUB_TEST_EXIT_CODE");
  return code.empty() ? 0 : static_cast<int>(std::strtoul(code.c_str(), nullptr, 10));
}
