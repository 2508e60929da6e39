#include "launcher/entry.h"

int StubMain(const WideString&, const std::vector<WideString>&) {
  // No run mode can be read yet: end as for an empty run mode.
  return 1;
}
