// Test helper, POSIX only: the platform layer makes links itself here, so
// there is no host to ask.
#include "common/host_link.h"

bool RunningUnderWine() { return false; }
bool PlantHostLink(const WideString&, const WideString&) { return false; }
void RemoveHostLink(const WideString&) {}
