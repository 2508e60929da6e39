#pragma once
// The data of one run, in one place: the entry fills the launcher's state
// (launcher_state.h), the install worker builds a LaunchContext from it once
// and passes it down, so that every step shows what it works with and a test
// can run the whole installation in-process with a context of its own.
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "container/attachment_reader.h"
#include "platform/platform.h"

// Why a run failed before its setup program ran, for the message a "gui"
// run shows.
enum class LaunchFailure {
  None,
  Corrupted,        // a digest, signature or archive check failed, or the archive's content is unusable
  NoWorkDirectory,  // no temporary directory, or no work directory could be made in it
  CannotWrite,      // a file could not be created or written in the work directory (a full disk)
  CannotStart,      // the verified setup program could not be started
};

// Shows a message box (text, caption); the launcher passes
// platform::ShowErrorMessage.
using ErrorMessageSink = void (*)(const WideString& text, const WideString& caption);

struct LaunchContext {
  // The stub's own image: the installer whose "LOAD" is extracted.
  WideString modulePath;
  // The stub's arguments, passed on to the setup program.
  std::vector<WideString> arguments;
  // The content of "TYPE", trailing filler removed.
  std::string runMode;
  // The keys the inner archive is read with.
  ArchiveKeys archiveKeys;
  // Where extraction reports its progress (base + offset); null reports
  // nothing.
  ProgressSink progress = nullptr;
  // The "Please Wait..." dialog, hidden once the setup program runs; null
  // when there is none.
  platform::WindowHandle dialog = nullptr;
  // Where a "gui" run shows why it failed; null shows nothing.
  ErrorMessageSink showError = nullptr;
  // The work directory with a trailing backslash, once it has been made.
  WideString workDirectory;
  // Why the run failed before the setup program ran; None otherwise.
  LaunchFailure failure = LaunchFailure::None;
};

// The message a "gui" run shows for `failure`; empty for None.
WideString LaunchFailureMessage(LaunchFailure failure);

// The context of this process's run: the launcher's state, the keys this
// executable was built with, and the progress bar of the dialog.
LaunchContext CurrentLaunchContext();
