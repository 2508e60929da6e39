/*
 * Builds a run's context by copying the launcher's globals and attaching the built-in keys, the
 * progress sink, the dialog and the platform message box, and maps each failure to the text a
 * "gui" run shows.
 */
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
  context.showError = platform::ShowErrorMessage;
  return context;
}

WideString LaunchFailureMessage(LaunchFailure failure) {
  switch (failure) {
    case LaunchFailure::None:
      return WideString();
    case LaunchFailure::Corrupted:
      return u"Installer file is corrupted.";
    case LaunchFailure::NoWorkDirectory:
      return u"The installer could not create its work folder in the temporary folder.";
    case LaunchFailure::CannotWrite:
      return u"The installer could not write its files. The disk may be full.";
    case LaunchFailure::CannotStart:
      return u"The setup program could not be started.";
  }
  // Reached only for a value outside the listed enumerators; returns empty, as for None.
  return WideString();
}
