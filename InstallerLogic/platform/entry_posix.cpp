// POSIX process entry (POSIX only).
#include "launcher/entry.h"

int main() { return StubMain(); }
