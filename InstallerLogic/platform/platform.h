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

#include "support/wide_string.h"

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
  std::unique_ptr<Impl> impl_;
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

  bool IsValid() const { return data_ != nullptr; }
  const uint8_t* Data() const { return data_; }
  uint64_t Size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  void* mapping_ = nullptr;  // backend's mapping object, if it has one
};

// Deletes a file. False when it could not be deleted (including: absent).
bool DeleteFileAt(const WideString& path);

// ---------------------------------------------------------------- directories

enum class PathKind { Missing, File, Directory };
PathKind GetPathKind(const WideString& path);

// Creates one directory (the parent must exist), readable only by the
// current user on POSIX. False when it exists already or cannot be made.
bool CreateDirectoryAt(const WideString& path);

// Removes an empty directory.
bool RemoveDirectoryAt(const WideString& path);

struct DirectoryEntry {
  WideString name;  // the entry's own name, never "." or ".."
  bool isDirectory = false;
};
// Lists a directory's entries. False when it cannot be listed.
bool ListDirectory(const WideString& path, std::vector<DirectoryEntry>* entries);

// The per-user directory for temporary files, ending with a path separator
// (GetTempPathW on Windows, $TMPDIR or /tmp/ on POSIX). Empty on failure.
WideString TempBaseDirectory();

// The separator this platform writes into paths it builds.
WideChar PathSeparator();

// ---------------------------------------------------------------- process

// Full path of the running executable. Empty on failure.
WideString ModulePath();

// The command-line arguments of this process, program name first.
std::vector<WideString> CommandLineArguments();

// Starts `program` with the complete command line `commandLine` (the first
// token is the program as the child sees it) in `workingDirectory`, waits
// until it ends without a time limit. Returns false when it could not be
// started; `*exitCode` receives its exit code otherwise.
bool RunProcessAndWait(const WideString& program, const WideString& commandLine,
                       const WideString& workingDirectory, uint32_t* exitCode);

// True when this process runs on a 64-bit Windows (a 32-bit program under
// WOW64); on POSIX, when the machine is 64-bit.
bool Is64BitWindows();

// Major version of the operating system (Windows: GetVersionExW).
uint32_t OsMajorVersion();

// Calling thread's id, as the system numbers threads.
uint32_t CurrentThreadId();

// Milliseconds since system start, wrapping at 2^32.
uint32_t TickCount();

// Seconds since 1970-01-01 00:00 UTC.
int64_t CurrentTimeSeconds();

// ---------------------------------------------------------------- text

// The system's UTF-8 converters with the contract of WideCharToMultiByte /
// MultiByteToWideChar on code page UTF-8 with flags 0: `sourceLength` -1
// means zero-terminated (the terminator is converted and counted); an
// `output` of null with `outputSize` 0 asks for the size needed. Invalid
// sequences become U+FFFD. Returns the count written (or needed); 0 on
// failure, with `*insufficientBuffer` telling whether the output was too small.
int ConvertWideToUtf8(const WideChar* source, int sourceLength, char* output,
                      int outputSize, bool* insufficientBuffer);
int ConvertUtf8ToWide(const char* source, int sourceLength, WideChar* output,
                      int outputSize, bool* insufficientBuffer);

// ---------------------------------------------------------------- diagnostics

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

}  // namespace platform
