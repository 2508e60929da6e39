#pragma once
// One line of what qzbundle verify and inspect report: a check of an
// installer, a setup program or an inner archive, and whether it passed.
#include <string>
#include <vector>

struct VerificationCheck {
  bool passed = false;
  std::string text;  // one line, no line end
};

// True when there is at least one check and every check passed.
bool AllChecksPassed(const std::vector<VerificationCheck>& checks);
