// qzbundle seal --keys DIR --stub STUB --type TEXT --load SETUP --out OUT
//               [--header-neutral]
// Makes an installer from a stub and a signed setup program.
#include <cstdint>
#include <cstdio>

#include "commands.h"
#include "installer_sealing.h"
#include "key_directory.h"

namespace {

// Progress of the (possibly large) setup program's copy, in steps of 10%:
// one line each time a new tenth is reached.
class CopyProgress {
 public:
  void Report(uint64_t done, uint64_t total) {
    const int tenth = total == 0 ? 10 : static_cast<int>(done * 10 / total);
    if (tenth == lastTenth) return;
    lastTenth = tenth;
    std::fprintf(stderr, "copying LOAD: %d%%\n", tenth * 10);
  }

 private:
  int lastTenth = -1;  // none reported yet
};

int RunSeal(const CommandArguments& arguments) {
  SealRequest request;
  request.stubPath = arguments.Value("--stub");
  request.runType = arguments.Value("--type");
  request.loadPath = arguments.Value("--load");
  request.outPath = arguments.Value("--out");
  if (arguments.Has("--header-neutral")) request.signingWay = SignedBytesWay::HeaderNeutral;

  KeyDirectory keys;
  std::string error;
  if (!LoadKeyDirectory(arguments.Value("--keys"), PrivateKeys::Required, &keys, &error)) {
    return CommandFailed("seal", error);
  }
  CopyProgress progress;
  if (!SealInstaller(
          request, keys, [&progress](uint64_t done, uint64_t total) { progress.Report(done, total); },
          &error)) {
    return CommandFailed("seal", error);
  }
  std::printf("sealed %s (%s signature): _SG1, _SG2, TYPE \"%s\", LOAD from %s\n", request.outPath.c_str(),
              request.signingWay == SignedBytesWay::HeaderNeutral ? "header-neutral" : "plain",
              request.runType.c_str(), request.loadPath.c_str());
  return 0;
}

}  // namespace

const CommandSpec SealCommand = {
    "seal",
    {KeyDirectoryOption(OptionNeed::Required, "the key directory (its image.der signs)"),
     {"--stub", "STUB", OptionNeed::Required, "the stub built with the same keys"},
     {"--type", "TEXT", OptionNeed::Required, "the run mode (TYPE), e.g. gui"},
     {"--load", "SETUP", OptionNeed::Required, "the signed setup program (LOAD)"},
     {"--out", "OUT", OptionNeed::Required, "the installer to write"},
     {"--header-neutral", nullptr, OptionNeed::Optional,
      "sign so that the installer stays verifiable after certificate signing"}},
    "",
    0,
    0,
    "takes no operands",
    "make an installer: STUB with _SG1, _SG2, TYPE and LOAD in its .QZBNDL section",
    RunSeal};
