#pragma once
// The archive keys the stub reads its inner archive with: the key constants
// this executable was linked with.
#include "archive/archive_reader.h"

ArchiveKeys BuiltInArchiveKeys();
