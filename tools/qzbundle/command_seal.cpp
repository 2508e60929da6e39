// qzbundle seal --keys DIR --stub STUB --type TEXT --load SETUP --out OUT
//               [--header-neutral]
// Makes an installer from a stub and a signed setup program.
#include <cstdio>

#include "commands.h"
#include "installer_sealing.h"
#include "key_directory.h"

namespace {

// Progress of the (possibly large) setup program's copy, in steps of 10%.
void ReportCopyProgress(uint64_t done, uint64_t total) {
  static int lastTenth = -1;
  const int tenth = total == 0 ? 10 : static_cast<int>(done * 10 / total);
  if (tenth == lastTenth) return;
  lastTenth = tenth;
  std::fprintf(stderr, "copying LOAD: %d%%\n", tenth * 10);
}

}  // namespace

int RunSealCommand(const std::vector<std::string>& args) {
  std::string keyDir;
  SealRequest request;
  bool typeGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--header-neutral") {
      request.signingWay = SignedBytesWay::HeaderNeutral;
      continue;
    }
    if (i + 1 >= args.size()) return CommandUsageError("seal", "missing value for " + option);
    const std::string& value = args[++i];
    if (option == "--keys") {
      keyDir = value;
    } else if (option == "--stub") {
      request.stubPath = value;
    } else if (option == "--type") {
      request.runType = value;
      typeGiven = true;
    } else if (option == "--load") {
      request.loadPath = value;
    } else if (option == "--out") {
      request.outPath = value;
    } else {
      return CommandUsageError("seal", "unknown option: " + option);
    }
  }
  if (keyDir.empty() || request.stubPath.empty() || !typeGiven || request.loadPath.empty() ||
      request.outPath.empty()) {
    return CommandUsageError("seal", "--keys, --stub, --type, --load and --out are required");
  }

  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(keyDir, true, &keys, &error)) return CommandFailed("seal", error);
  if (!SealInstaller(request, keys, ReportCopyProgress, &error)) {
    return CommandFailed("seal", error);
  }
  std::printf("sealed %s (%s signature): _SG1, _SG2, TYPE \"%s\", LOAD from %s\n",
              request.outPath.c_str(), request.signingWay == SignedBytesWay::HeaderNeutral ? "header-neutral" : "plain",
              request.runType.c_str(), request.loadPath.c_str());
  return 0;
}
