#pragma once
// Inner archives in qzbundle inspect and verify: a listing of what an archive
// holds, and a verification that reads it as the installer will.
#include <string>
#include <vector>

#include "key_directory.h"
#include "verification_check.h"

// True when the file starts with "QZBUNDLE".
bool IsArchiveFile(const std::string& path);

// A listing of the archive at `path`: header, entries (name, size, chunks),
// the end of the list, the signature block with its key record, and the
// digest. `archiveKey` unscrambles the entry list. A damaged archive is
// listed as far as it can be read. False with `*error` when the file cannot
// be opened.
bool DescribeArchive(const std::string& path, const std::string& archiveKey, std::string* text,
                     std::string* error);

// Opens the archive with the installer's own reader and settings (goal
// "IBND", chunks up to 26,214,400 bytes, signature required) and reads every
// entry through. The reader trusts the keys it was built with, so the key
// directory's archive.key and root.pub.der must be those keys.
std::vector<VerificationCheck> VerifyArchiveFile(const std::string& path, const KeyDirectory& keys);
