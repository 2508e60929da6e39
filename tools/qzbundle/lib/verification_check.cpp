#include "verification_check.h"

bool AllChecksPassed(const std::vector<VerificationCheck>& checks) {
  if (checks.empty()) return false;
  for (const VerificationCheck& check : checks) {
    if (!check.passed) return false;
  }
  return true;
}
