// qzbundle: the bundling tool, the writer side of the formats the stub reads.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace {

struct Command {
  const char* name;
  const char* arguments;
  const char* summary;
  int (*run)(const std::vector<std::string>& args);
};

const Command Commands[] = {
    {"keygen", "DIR", "write a new key directory (DIR must not exist or be empty)",
     RunKeygenCommand},
    {"attach", "--keys DIR [--section] FILE TAG=PATH...",
     "append attachment records to FILE (--section: into its last PE section .QZBNDL)",
     RunAttachCommand},
    {"inspect", "[--keys DIR] FILE",
     "show FILE's PE layout facts and every attachment record found", RunInspectCommand},
    {"sign", "--keys DIR FILE",
     "append an _SG2 image signature over FILE's bytes (for a setup program)", RunSignCommand},
    {"seal", "--keys DIR --stub STUB --type TEXT --load SETUP --out OUT [--header-neutral]",
     "make an installer: STUB with _SG1, _SG2, TYPE and LOAD in its .QZBNDL section "
     "(--header-neutral: stays verifiable after certificate signing)",
     RunSealCommand},
    {"verify", "--keys DIR FILE",
     "check an installer or setup program as the stub would; exit 0 only when all holds",
     RunVerifyCommand},
    {"archive", "--keys DIR --out FILE [--unsigned] [--chunk BYTES] NAME=PATH...",
     "write an inner archive (install_script and payload entries), signed unless --unsigned",
     RunArchiveCommand},
    {"build",
     "--keys DIR --setup SETUP --payload DIR --script FILE [--stub STUB] [--type TEXT] "
     "[--header-neutral] [--strict] [--quiet] --out OUT",
     "make an installer in one step: archive the payload folder and the script, attach and sign, "
     "stamp the stub's keys, seal (--type defaults to gui; --strict: script warnings are errors)",
     RunBuildCommand},
    {"stamp", "--keys DIR STUB --out OUT",
     "write the key directory's public keys into a copy of a released stub (before seal)",
     RunStampCommand},
};

const Command* FindCommand(const std::string& name) {
  for (const Command& command : Commands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: qzbundle COMMAND [ARGUMENTS]\n\ncommands:\n");
  for (const Command& command : Commands) {
    std::fprintf(out, "  %s %s\n      %s\n", command.name, command.arguments, command.summary);
  }
  std::fprintf(out, "\nA tag is four characters. Key directories hold attachment.key, archive.key,\n"
                    "image[.pub].der, root[.pub].der, archive-signer[.pub].der, archive-signer.rec.\n");
}

}  // namespace

int CommandFailed(const char* command, const std::string& message) {
  std::fprintf(stderr, "qzbundle %s: %s\n", command, message.c_str());
  return 1;
}

int CommandUsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "qzbundle %s: %s\n", command, message.c_str());
  if (const Command* found = FindCommand(command)) {
    std::fprintf(stderr, "usage: qzbundle %s %s\n", found->name, found->arguments);
  }
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "qzbundle: unknown command \"%s\"\n\n", name.c_str());
    PrintUsage(stderr);
    return 2;
  }
  return command->run(std::vector<std::string>(argv + 2, argv + argc));
}
