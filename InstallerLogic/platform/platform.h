#pragma once
// The operating-system services the stub needs, as tasks. One implementation
// per platform: platform_win32.cpp calls the Windows API, platform_posix.cpp
// does the same jobs with POSIX calls. Nothing outside platform/ includes a
// system header or tests for the platform.
//
// Conventions: failures are results (false, -1, empty); no call throws.
// Paths are UTF-16 (`WideString`); on POSIX a backslash in a path is taken as
// a directory separator.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/wide_string.h"

namespace platform {

// ---------------------------------------------------------------- files

// How a file is opened. The two stream modes are the C runtime's wide-path
// stream files ("rb" / "wb"); SharedRead is a handle opened for reading with
// read, write and delete sharing, so that a file in use by someone else (or
// by ourselves, e.g. the running image) can still be read.
enum class OpenMode {
  StreamRead,   // existing file, read only ("rb")
  StreamWrite,  // created or truncated, write only ("wb")
  SharedRead,   // existing file, read only, share read/write/delete
  // Existing file, read only, held against change: while it is open nobody
  // may open it for writing or delete or rename it (Windows: share read
  // only). POSIX has no such lock; there the file is simply held open, and
  // callers keep such files in a directory only the current user can write.
  ReadDenyWrite,
  // Created if absent, write only, every write goes to the end ("ab").
  StreamAppend,
};

enum class SeekFrom { Begin, Current, End };

// An open binary file; closed by Close() or on destruction.
class File {
 public:
  File();
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path`. False when the file cannot be opened (the object stays closed).
  bool Open(const WideString& path, OpenMode mode);
  bool IsOpen() const;
  void Close();

  // Reads up to `size` bytes at the current position; returns the count read
  // (0 at end of file or on error).
  size_t Read(void* buffer, size_t size);
  // Writes `size` bytes; returns the count written.
  size_t Write(const void* buffer, size_t size);
  // Moves the position; false on error (the position is then unspecified).
  bool Seek(int64_t offset, SeekFrom from);
  // Current position, or -1 on error.
  int64_t Tell();
  // Size of the file in bytes, or -1 on error. Leaves the position unchanged.
  int64_t Size();

  // Opaque to callers; each backend keeps its own handle type here.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
  friend class MappedView;
};

// A read-only view of a whole open file, as a memory mapping. Empty when the
// mapping fails or the file is empty.
class MappedView {
 public:
  explicit MappedView(File& file);
  ~MappedView();
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  bool IsValid() const { return bytes != nullptr; }
  const uint8_t* Data() const { return bytes; }
  uint64_t Size() const { return byteCount; }

 private:
  const uint8_t* bytes = nullptr;
  uint64_t byteCount = 0;
  void* mappingHandle = nullptr;  // backend's mapping object, if it has one
};

// Deletes a file, read-only or not (Windows refuses to delete a read-only
// file, so its attribute is cleared first; POSIX deletes it anyway). False
// when it could not be deleted (including: absent).
bool DeleteFileAt(const WideString& path);

// ---------------------------------------------------------------- directories

enum class PathKind { Missing, File, Directory };
PathKind GetPathKind(const WideString& path);

// Creates one directory (the parent must exist), readable only by the
// current user on POSIX. False when it exists already or cannot be made.
bool CreateDirectoryAt(const WideString& path);

enum class CreateDirectoryResult { Created, AlreadyExists, Failed };
// Creates `path` as a new private directory, exclusively: an existing
// directory (or link, or file) of that name is never taken over. Only the
// current user can enter it (Windows: a security descriptor that admits the
// current user, Administrators and SYSTEM, set in the creating call; POSIX:
// mode 0700 in the mkdir call).
CreateDirectoryResult CreatePrivateDirectory(const WideString& path);

// Removes an empty directory.
bool RemoveDirectoryAt(const WideString& path);

struct DirectoryEntry {
  WideString name;           // the entry's own name, never "." or ".."
  bool isDirectory = false;  // a real directory: never true for a link
  // A symbolic link, junction or other reparse point (to a file or a
  // directory). A recursive delete removes it with RemoveLink and never
  // enters it.
  bool isLink = false;
};
// Lists a directory's entries. False when it cannot be listed.
bool ListDirectory(const WideString& path, std::vector<DirectoryEntry>* entries);

// Removes a link itself (see DirectoryEntry::isLink), never its target.
// False when `path` is no link, or when the system offers no way to remove
// the link without reaching through it (then the link stays).
bool RemoveLink(const WideString& path);

// True when this process holds administrator rights: Windows: its token is
// elevated (TokenElevation); POSIX: its effective user is root.
bool IsElevated();

// Asks the system to delete the file, link or empty directory `path` when it
// next starts (Windows: MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT, which
// only an administrator may ask; the requests run in the order made). POSIX
// has no such facility: false.
bool DeleteAtRestart(const WideString& path);

// Makes `linkPath` (which must not exist) a link to the existing directory
// `targetPath`: Windows: a directory junction, or where junctions cannot be
// made a directory symbolic link; POSIX: a symbolic link. False when no
// link could be made; nothing is left at `linkPath` then.
bool CreateDirectoryLink(const WideString& linkPath, const WideString& targetPath);

// The current directory of this process. Empty on failure.
WideString CurrentDirectory();

// Lets the owner (only) execute the file: POSIX mode 0700. Nothing to do on
// Windows, where being a PE image is what makes a file runnable.
bool MakeExecutableForOwner(const WideString& path);

// The per-user directory for temporary files, ending with a path separator
// (GetTempPathW on Windows, $TMPDIR or /tmp/ on POSIX). Empty on failure.
WideString TempBaseDirectory();

// The separator this platform writes into paths it builds.
WideChar PathSeparator();

// The absolute path of the existing file or directory `path` (relative to
// the current directory): POSIX resolves links (realpath), Windows gives the
// full path name (GetFullPathNameW). Empty when `path` does not exist or
// cannot be resolved.
WideString ExistingFullPath(const WideString& path);

// ---------------------------------------------------------------- process

// Full path of the running executable. Empty on failure.
WideString ModulePath();

// The command-line arguments of this process, program name first.
std::vector<WideString> CommandLineArguments();

// The command line of this process as one text: Windows: GetCommandLineW;
// POSIX: the arguments as they came, joined by blanks.
WideString ProcessCommandLine();

// The value of the environment variable `name`. False when it is not set.
bool ReadEnvironmentVariable(const WideString& name, WideString* value);

// Splits command-line text by the Windows rules (CommandLineToArgvW): the
// first token by the rules for a program name; an empty text gives one
// element, the running executable's full path. Empty on failure.
std::vector<WideString> SplitCommandLineText(const WideString& text);

// Limits where DLLs are loaded from to the system directory, so that a DLL
// planted beside the executable (a downloads folder) is never loaded.
// Nothing to do on POSIX.
void RestrictLibrarySearchPath();

// A number from the system's cryptographically seeded random source.
uint32_t SecureRandomNumber();

// A started child process; the handle is released by WaitForProcess.
struct ProcessHandle {
  void* handle = nullptr;  // HANDLE on Windows
  int64_t id = 0;          // pid on POSIX
};

// Starts a program from the complete command line `commandLine` (Windows
// quoting rules; the first token is the program's path) in
// `workingDirectory`, handles not inherited, the parent's environment.
// Windows: CreateProcessW without an application name; the thread handle is
// closed at once. POSIX: the command line is split as SplitCommandLineText
// splits it; a relative program path is taken from the current directory,
// as on Windows. False when it could not be started; then `*errorCode`, when
// given, receives the system's error code (Windows: GetLastError; POSIX: the
// errno value posix_spawn or the path lookup reported).
bool StartProcess(const WideString& commandLine, const WideString& workingDirectory, ProcessHandle* process,
                  uint32_t* errorCode = nullptr);

// Waits without a time limit until the process ends, releases its handle
// and returns its exit code (POSIX: 128 + the signal's number when it was
// killed by a signal). 0xFFFFFFFF at once for a handle that holds no process.
uint32_t WaitForProcess(ProcessHandle* process);

// True when this process runs on a 64-bit Windows (a 32-bit program under
// WOW64); on POSIX, when the machine is 64-bit.
bool Is64BitWindows();

// Major version of the operating system (Windows: GetVersionExW).
uint32_t OsMajorVersion();

// Calling thread's id, as the system numbers threads.
uint32_t CurrentThreadId();

// Milliseconds since system start, wrapping at 2^32.
uint32_t TickCount();

// Suspends the calling thread for about `milliseconds`.
void SleepMilliseconds(uint32_t milliseconds);

// Seconds since 1970-01-01 00:00 UTC.
int64_t CurrentTimeSeconds();

// ---------------------------------------------------------------- text

// The system's UTF-8 converters with the contract of WideCharToMultiByte /
// MultiByteToWideChar on code page UTF-8 with flags 0: `sourceLength` -1
// means zero-terminated (the terminator is converted and counted); an
// `output` of null with `outputSize` 0 asks for the size needed. Invalid
// sequences become U+FFFD. Returns the count written (or needed); 0 on
// failure, with `*insufficientBuffer` telling whether the output was too small.
int ConvertWideToUtf8(const WideChar* source, int sourceLength, char* output, int outputSize,
                      bool* insufficientBuffer);
int ConvertUtf8ToWide(const char* source, int sourceLength, WideChar* output, int outputSize,
                      bool* insufficientBuffer);

// ---------------------------------------------------------------- diagnostics

// True when standard error is a terminal (a console on Windows), where
// progress that rewrites its line makes sense.
bool StandardErrorIsTerminal();

// Writes text to the system debugger channel (OutputDebugStringA on Windows).
// On POSIX the channel is invisible unless the environment variable
// STUB_DEBUG_OUTPUT names a file, to which the text is appended unchanged.
void WriteDebuggerOutput(const char* text);

// Reads the machine-wide debug switch. True with `*value` holding the text
// (up to its first zero character) when the switch exists, is a plain string
// and is at most 255 bytes long; false on every failure.
// Windows: HKLM "Software\Velmorand" value "CCVRK" (REG_SZ), 64-bit view.
// POSIX: the file /etc/qzstub/debug-switch, or the file named by
// STUB_DEBUG_SWITCH_FILE, holding the UTF-8 text.
bool ReadDebugSwitch(WideString* value);

// ---------------------------------------------------------------- user interface

// Opaque window handle (HWND on Windows; always null on POSIX).
using WindowHandle = void*;

// Moves a progress bar to `position` (PBM_SETPOS). Does nothing for null.
void SetProgressBarPosition(WindowHandle bar, int position);

// Sets a progress bar's range to 0..`maximum` (PBM_SETRANGE). Nothing for null.
void SetProgressBarRange(WindowHandle bar, int maximum);

// Registers the progress bar class of the common controls
// (InitCommonControlsEx, ICC_PROGRESS_CLASS). Returns the call's result;
// `*lastError` gets the last error right after it. POSIX: 1 and 0.
int InitProgressControls(uint32_t* lastError);

// Called while the dialog handles WM_INITDIALOG, with the caller's `context`
// (handed over as the dialog's init parameter), the dialog and its progress
// bar (control 1000).
using DialogInitCallback = void (*)(void* context, WindowHandle dialog, WindowHandle progressBar);

// Creates the modeless "Please Wait..." dialog (resource 101, no owner);
// `onInit` runs during creation with `context`. Null on failure, and always
// on POSIX, where there are no windows. `*lastError` gets the last error
// right after it.
WindowHandle CreateProgressDialog(DialogInitCallback onInit, void* context, uint32_t* lastError);

// Hides a window (ShowWindow SW_HIDE). Nothing for null.
void HideWindow(WindowHandle window);

// Destroys a window (DestroyWindow). Nothing for null.
void DestroyWindowAt(WindowHandle window);

// Shows a modal message box with no owner, an exclamation icon and an OK
// button (style 0x30). POSIX: writes "caption: text" on standard error.
void ShowErrorMessage(const WideString& text, const WideString& caption);

// ---------------------------------------------------------------- threads

// A running thread; released by CloseThread.
using ThreadHandle = void*;
using ThreadProcedure = uint32_t (*)(void* parameter);

// Starts `procedure(parameter)` on a new thread (default security and stack
// size). Null when the thread could not be made.
ThreadHandle StartThread(ThreadProcedure procedure, void* parameter);

// Runs the calling thread's message loop until `thread` ends: each waiting
// message is translated and dispatched; when none is waiting, waits up to 10
// ms for the thread. POSIX (no messages): waits for the thread. Returns the
// thread's result; 0xFFFFFFFF at once for a null or unusable handle.
uint32_t PumpMessagesUntilThreadEnds(ThreadHandle thread);

// Releases a thread handle (the thread must have ended).
void CloseThread(ThreadHandle thread);

}  // namespace platform
