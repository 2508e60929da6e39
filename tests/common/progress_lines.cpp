#include "common/progress_lines.h"

std::vector<std::string> ProgressLinesOf(const std::vector<std::string>& lines) {
  std::vector<std::string> progress;
  for (const std::string& line : lines) {
    if (line.rfind("Progress ", 0) == 0) progress.push_back(line);
  }
  return progress;
}

std::string ProgressLine(int percent) { return "Progress " + std::to_string(percent) + "%"; }

std::vector<std::string> ExpectedExtractionProgress(uint32_t total, int scale, int base) {
  std::vector<std::string> lines;
  // Whole numbers throughout: the stub divides in floating point and
  // truncates, which gives the same for every size below 4 GiB.
  for (uint64_t done = 0; done < total; done += ExtractionChunkSize) {
    lines.push_back(ProgressLine(base + static_cast<int>(done * static_cast<uint64_t>(scale) / total)));
  }
  return lines;
}
