#include "launcher/launch_context.h"

#include "launcher/built_in_keys.h"
#include "launcher/launcher_state.h"
#include "launcher/progress_report.h"

LaunchContext CurrentLaunchContext() {
  LaunchContext context;
  context.modulePath = modulePath;
  context.arguments = argList;
  context.runMode = runMode;
  context.archiveKeys = BuiltInArchiveKeys();
  context.progress = ReportProgress;
  context.dialog = hwndDlg;
  return context;
}
