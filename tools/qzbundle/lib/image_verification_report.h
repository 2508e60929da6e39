#pragma once
// Verifies an installer image or a setup program the way the stub will read
// it, with the keys of a key directory (public files only): every attachment
// record's digest, the bundle section of an installer, and the image
// signature of "_SG2" (plain way first, then header-neutral), plus "_SG1"
// when present. One result per check.
#include <string>
#include <vector>

#include "key_directory.h"
#include "verification_check.h"

std::vector<VerificationCheck> VerifyImageFile(const std::string& path, const KeyDirectory& keys);
