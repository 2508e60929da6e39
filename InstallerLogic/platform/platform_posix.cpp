// POSIX implementation of platform.h. Only POSIX code lives here.
#include "platform/platform.h"
#include "platform/utf8_encoding.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

// Encodes UTF-16 as UTF-8, unpaired surrogates as U+FFFD.
std::string ToUtf8(const WideString& text) {
  std::string out;
  int outSize = ConvertWideToUtf8(text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr);
  if (outSize <= 0) return out;
  out.resize(static_cast<size_t>(outSize));
  ConvertWideToUtf8(text.data(), static_cast<int>(text.size()), &out[0], outSize, nullptr);
  return out;
}

WideString FromUtf8(const std::string& text) {
  WideString out;
  int outSize = ConvertUtf8ToWide(text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr);
  if (outSize <= 0) return out;
  out.resize(static_cast<size_t>(outSize));
  ConvertUtf8ToWide(text.data(), static_cast<int>(text.size()), &out[0], outSize, nullptr);
  return out;
}

// A UTF-16 path as the file system wants it: UTF-8, backslashes as '/'.
std::string NativePath(const WideString& path) {
  std::string out = ToUtf8(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- files

struct File::Impl {
  int fd = -1;
  // StreamRead files read through a C stream, buffered as the C runtime's
  // "rb" files are on Windows: the readers take many small fields (4 bytes
  // at a time in the archive's entry list), which would otherwise be a
  // system call each.
  FILE* stream = nullptr;
};

File::File() : impl(new Impl) {}
File::~File() { Close(); }

bool File::Open(const WideString& path, OpenMode mode) {
  Close();
  std::string native = NativePath(path);
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::StreamRead:
    case OpenMode::SharedRead:
    case OpenMode::ReadDenyWrite:
      flags |= O_RDONLY;
      break;
    case OpenMode::StreamWrite:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::StreamAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  int fd = ::open(native.c_str(), flags, 0600);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  if (mode == OpenMode::StreamRead) {
    impl->stream = ::fdopen(fd, "rb");
    if (impl->stream == nullptr) {
      ::close(fd);
      return false;
    }
  }
  impl->fd = fd;
  return true;
}

bool File::IsOpen() const { return impl->fd >= 0; }

void File::Close() {
  if (impl->stream != nullptr) {
    std::fclose(impl->stream);  // closes the descriptor too
    impl->stream = nullptr;
    impl->fd = -1;
  }
  if (impl->fd >= 0) {
    ::close(impl->fd);
    impl->fd = -1;
  }
}

size_t File::Read(void* buffer, size_t size) {
  if (impl->stream != nullptr) return std::fread(buffer, 1, size, impl->stream);
  if (impl->fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(impl->fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t File::Write(const void* buffer, size_t size) {
  if (impl->fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(impl->fd, static_cast<const char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool File::Seek(int64_t offset, SeekFrom from) {
  if (impl->fd < 0) return false;
  int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  if (impl->stream != nullptr) return ::fseeko(impl->stream, static_cast<off_t>(offset), whence) == 0;
  return ::lseek(impl->fd, static_cast<off_t>(offset), whence) >= 0;
}

int64_t File::Tell() {
  if (impl->stream != nullptr) return static_cast<int64_t>(::ftello(impl->stream));
  if (impl->fd < 0) return -1;
  return static_cast<int64_t>(::lseek(impl->fd, 0, SEEK_CUR));
}

int64_t File::Size() {
  struct stat st;
  if (impl->fd < 0 || ::fstat(impl->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

MappedView::MappedView(File& file) {
  int64_t size = file.Size();
  if (size <= 0) return;
  void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, file.impl->fd, 0);
  if (data == MAP_FAILED) return;
  bytes = static_cast<const uint8_t*>(data);
  byteCount = static_cast<uint64_t>(size);
}

MappedView::~MappedView() {
  if (bytes != nullptr) ::munmap(const_cast<uint8_t*>(bytes), static_cast<size_t>(byteCount));
}

bool DeleteFileAt(const WideString& path) { return ::unlink(NativePath(path).c_str()) == 0; }

// ---------------------------------------------------------------- directories

PathKind GetPathKind(const WideString& path) {
  struct stat st;
  if (::lstat(NativePath(path).c_str(), &st) != 0) return PathKind::Missing;
  return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

bool CreateDirectoryAt(const WideString& path) { return ::mkdir(NativePath(path).c_str(), 0700) == 0; }

bool RemoveDirectoryAt(const WideString& path) { return ::rmdir(NativePath(path).c_str()) == 0; }

CreateDirectoryResult CreatePrivateDirectory(const WideString& path) {
  // mkdir never follows or takes over an existing name, link included.
  if (::mkdir(NativePath(path).c_str(), 0700) == 0) return CreateDirectoryResult::Created;
  return errno == EEXIST ? CreateDirectoryResult::AlreadyExists : CreateDirectoryResult::Failed;
}

bool RemoveLink(const WideString& path) {
  // unlink removes a symbolic link itself; anything else is no link and stays.
  const std::string native = NativePath(path);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return ::unlink(native.c_str()) == 0;
}

namespace {
// `path` made absolute against the current directory.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return std::string(buffer) + "/" + path;
}
}  // namespace

bool CreateDirectoryLink(const WideString& linkPath, const WideString& targetPath) {
  // An absolute target, so that the link does not depend on where it lies.
  const std::string target = AbsolutePath(NativePath(targetPath));
  return !target.empty() && ::symlink(target.c_str(), NativePath(linkPath).c_str()) == 0;
}

bool IsElevated() { return ::geteuid() == 0; }

bool DeleteAtRestart(const WideString&) { return false; }

WideString ExistingFullPath(const WideString& path) {
  char* resolved = ::realpath(NativePath(path).c_str(), nullptr);
  if (resolved == nullptr) return WideString();
  const WideString full = FromUtf8(resolved);
  std::free(resolved);
  return full;
}

WideString CurrentDirectory() {
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return WideString();
  return FromUtf8(buffer);
}

bool MakeExecutableForOwner(const WideString& path) { return ::chmod(NativePath(path).c_str(), 0700) == 0; }

bool ListDirectory(const WideString& path, std::vector<DirectoryEntry>* entries) {
  std::string native = NativePath(path);
  DIR* dir = ::opendir(native.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    DirectoryEntry item;
    item.name = FromUtf8(entry->d_name);
    // lstat: a symbolic link is reported as a link, never as the directory
    // it may point to, so a recursive delete never follows it.
    struct stat st;
    std::string child = native + "/" + entry->d_name;
    if (::lstat(child.c_str(), &st) == 0) {
      item.isDirectory = S_ISDIR(st.st_mode);
      item.isLink = S_ISLNK(st.st_mode);
    }
    entries->push_back(std::move(item));
  }
  ::closedir(dir);
  return true;
}

WideString TempBaseDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  if (base.back() != '/') base += '/';
  return FromUtf8(base);
}

WideChar PathSeparator() { return u'/'; }

// ---------------------------------------------------------------- process

WideString ModulePath() {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return WideString();
  buffer.resize(static_cast<size_t>(n));
  return FromUtf8(buffer);
}

std::vector<WideString> CommandLineArguments() {
  std::vector<WideString> args;
  FILE* f = std::fopen("/proc/self/cmdline", "rb");
  if (f == nullptr) return args;
  std::string all;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, n);
  std::fclose(f);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(FromUtf8(all.substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

WideString ProcessCommandLine() {
  WideString line;
  for (const WideString& arg : CommandLineArguments()) {
    if (!line.empty()) line += u' ';
    line += arg;
  }
  return line;
}

bool ReadEnvironmentVariable(const WideString& name, WideString* value) {
  const char* text = std::getenv(ToUtf8(name).c_str());
  if (text == nullptr) return false;
  *value = FromUtf8(text);
  return true;
}

namespace {
// Splits a command line as CommandLineToArgvW does, so that the same text
// means the same arguments here as on Windows:
// - the first token is a program name: in quotes, everything up to the next
//   quote; otherwise everything up to the first blank or tab; backslashes
//   and quotes inside it are plain characters;
// - in the other tokens, 2n backslashes before a quote become n and the
//   quote opens or closes a quoted part; 2n+1 backslashes before a quote
//   become n and a literal quote; backslashes elsewhere stay as they are;
// - consecutive quotes are counted: every third one is a literal quote, so
//   "" inside a quoted part gives a quote and ends that part.
std::vector<WideString> SplitWindowsCommandLine(const WideString& line) {
  auto blank = [](WideChar c) { return c == u' ' || c == u'\t'; };
  std::vector<WideString> args;
  const size_t n = line.size();
  size_t i = 0;
  WideString arg;
  if (i < n && line[i] == u'"') {
    for (++i; i < n && line[i] != u'"'; ++i) arg += line[i];
    if (i < n) ++i;  // the closing quote
  } else {
    for (; i < n && !blank(line[i]); ++i) arg += line[i];
  }
  args.push_back(arg);
  while (i < n && blank(line[i])) ++i;
  if (i == n) return args;

  arg.clear();
  int quotes = 0;          // 0: outside a quoted part, 1: inside
  size_t backslashes = 0;  // backslashes just before the current character
  while (i < n) {
    const WideChar c = line[i];
    if (blank(c) && quotes == 0) {
      args.push_back(arg);
      arg.clear();
      while (i < n && blank(line[i])) ++i;
      if (i == n) return args;
      backslashes = 0;
    } else if (c == u'\\') {
      arg += c;
      ++backslashes;
      ++i;
    } else if (c == u'"') {
      if (backslashes % 2 == 0) {
        arg.resize(arg.size() - backslashes / 2);
        ++quotes;
      } else {
        arg.resize(arg.size() - backslashes / 2 - 1);
        arg += u'"';
      }
      backslashes = 0;
      for (++i; i < n && line[i] == u'"'; ++i) {
        if (++quotes == 3) {
          arg += u'"';
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    } else {
      arg += c;
      backslashes = 0;
      ++i;
    }
  }
  args.push_back(arg);
  return args;
}
}  // namespace

std::vector<WideString> SplitCommandLineText(const WideString& text) {
  if (text.empty()) return {ModulePath()};
  return SplitWindowsCommandLine(text);
}

void RestrictLibrarySearchPath() {}

uint32_t SecureRandomNumber() {
  // The kernel's generator; a few bytes never come back short.
  uint32_t value = 0;
  if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  // Not seen in practice; still a number that differs between runs.
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(::getpid()) << 16) ^
         static_cast<uint32_t>(::time(nullptr));
}

bool StartProcess(const WideString& commandLine, const WideString& workingDirectory, ProcessHandle* process,
                  uint32_t* errorCode) {
  const auto fail = [errorCode](int error) {
    if (errorCode != nullptr) *errorCode = static_cast<uint32_t>(error);
    return false;
  };
  std::vector<std::string> args;
  for (const WideString& arg : SplitWindowsCommandLine(commandLine)) args.push_back(ToUtf8(arg));
  if (args.empty() || args[0].empty()) return fail(ENOENT);
  // Like CreateProcessW, a relative program path is found from the current
  // directory, not from the child's working directory.
  const std::string programPath = AbsolutePath(NativePath(FromUtf8(args[0])));
  if (programPath.empty()) return fail(errno != 0 ? errno : ENOENT);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir = NativePath(workingDirectory);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, programPath.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(rc);
  process->id = pid;
  return true;
}

uint32_t WaitForProcess(ProcessHandle* process) {
  int status = 0;
  pid_t pid = static_cast<pid_t>(process->id);
  process->id = 0;
  // waitpid would take 0 or -1 as "any child" and reap someone else's.
  if (pid <= 0) return 0xFFFFFFFFu;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0xFFFFFFFFu;
  }
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return 0xFFFFFFFFu;
}

bool Is64BitWindows() {
  struct utsname name;
  if (::uname(&name) != 0) return false;
  return std::strstr(name.machine, "64") != nullptr;
}

uint32_t OsMajorVersion() {
  struct utsname name;
  if (::uname(&name) != 0) return 0;
  return static_cast<uint32_t>(std::strtoul(name.release, nullptr, 10));
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void SleepMilliseconds(uint32_t milliseconds) {
  struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

uint32_t TickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

int64_t CurrentTimeSeconds() { return static_cast<int64_t>(::time(nullptr)); }

// ---------------------------------------------------------------- text

namespace {
constexpr char32_t ReplacementCharacter = 0xFFFD;

// Reads one code point from UTF-8 at `*pos`; malformed input (overlong
// forms, surrogates, values past U+10FFFF, truncated sequences) yields
// U+FFFD for the maximal invalid prefix, as the Windows converter does.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t* pos) {
  unsigned char b = s[*pos];
  if (b < 0x80) {
    ++*pos;
    return b;
  }
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    ++*pos;
    return ReplacementCharacter;
  }
  size_t i = *pos + 1;
  for (size_t k = 0; k < need; ++k, ++i) {
    if (i >= n || s[i] < lo || s[i] > hi) {
      *pos = i;
      return ReplacementCharacter;
    }
    cp = (cp << 6) | (s[i] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  *pos = i;
  return cp;
}
}  // namespace

int ConvertWideToUtf8(const WideChar* source, int sourceLength, char* output, int outputSize,
                      bool* insufficientBuffer) {
  if (insufficientBuffer != nullptr) *insufficientBuffer = false;
  if (source == nullptr || outputSize < 0 || (output == nullptr && outputSize != 0)) return 0;
  size_t length = 0;
  if (sourceLength < 0) {
    while (source[length] != 0) ++length;
    ++length;  // the terminator is converted too
  } else {
    length = static_cast<size_t>(sourceLength);
  }
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    char32_t cp = source[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && source[i + 1] >= 0xDC00 &&
        source[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (source[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = ReplacementCharacter;
    }
    AppendUtf8(out, cp);  // at most U+10FFFF here
  }
  if (out.size() > 0x7FFFFFFF) return 0;
  if (outputSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(outputSize)) {
    if (insufficientBuffer != nullptr) *insufficientBuffer = true;
    return 0;
  }
  std::memcpy(output, out.data(), out.size());
  return static_cast<int>(out.size());
}

int ConvertUtf8ToWide(const char* source, int sourceLength, WideChar* output, int outputSize,
                      bool* insufficientBuffer) {
  if (insufficientBuffer != nullptr) *insufficientBuffer = false;
  if (source == nullptr || outputSize < 0 || (output == nullptr && outputSize != 0)) return 0;
  size_t length = sourceLength < 0 ? std::strlen(source) + 1 : static_cast<size_t>(sourceLength);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
  WideString out;
  size_t pos = 0;
  while (pos < length) {
    char32_t cp = DecodeUtf8(s, length, &pos);
    if (cp >= 0x10000) {
      out += static_cast<WideChar>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<WideChar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<WideChar>(cp);
    }
  }
  if (out.size() > 0x7FFFFFFF) return 0;
  if (outputSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(outputSize)) {
    if (insufficientBuffer != nullptr) *insufficientBuffer = true;
    return 0;
  }
  std::memcpy(output, out.data(), out.size() * sizeof(WideChar));
  return static_cast<int>(out.size());
}

// ---------------------------------------------------------------- diagnostics

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void WriteDebuggerOutput(const char* text) {
  // Like a debugger channel with no debugger attached, the text goes nowhere
  // unless someone listens: STUB_DEBUG_OUTPUT names the file that listens.
  const char* sink = std::getenv("STUB_DEBUG_OUTPUT");
  if (sink == nullptr || sink[0] == '\0') return;
  int fd = ::open(sink, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t length = std::strlen(text);
  // One write per line, so lines of two threads never interleave.
  ssize_t written = ::write(fd, text, length);
  (void)written;
  ::close(fd);
}

bool ReadDebugSwitch(WideString* value) {
  const char* path = std::getenv("STUB_DEBUG_SWITCH_FILE");
  if (path == nullptr || path[0] == '\0') path = "/etc/qzstub/debug-switch";
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Like a registry string: a regular file of at most 255 bytes.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 255) {
    ::close(fd);
    return false;
  }
  char buffer[256] = {};
  ssize_t n = ::read(fd, buffer, 255);
  ::close(fd);
  if (n < 0) return false;
  std::string text(buffer, static_cast<size_t>(n));
  text.resize(std::min(text.size(), text.find('\0')));
  *value = FromUtf8(text);
  return true;
}

// ---------------------------------------------------------------- user interface

// There are no windows on POSIX: the dialog is never created, so every
// window handle is null and these calls have nothing to act on.
void SetProgressBarPosition(WindowHandle, int) {}

void SetProgressBarRange(WindowHandle, int) {}

int InitProgressControls(uint32_t* lastError) {
  *lastError = 0;
  return 1;
}

WindowHandle CreateProgressDialog(DialogInitCallback, void*, uint32_t* lastError) {
  *lastError = 0;
  return nullptr;
}

void HideWindow(WindowHandle) {}

void DestroyWindowAt(WindowHandle) {}

void ShowErrorMessage(const WideString& text, const WideString& caption) {
  std::fprintf(stderr, "%s: %s\n", ToUtf8(caption).c_str(), ToUtf8(text).c_str());
}

// ---------------------------------------------------------------- threads

namespace {
struct PosixThread {
  pthread_t thread;
  ThreadProcedure procedure;
  void* parameter;
  uint32_t result = 0;
};

void* RunThread(void* argument) {
  PosixThread* self = static_cast<PosixThread*>(argument);
  self->result = self->procedure(self->parameter);
  return nullptr;
}
}  // namespace

ThreadHandle StartThread(ThreadProcedure procedure, void* parameter) {
  PosixThread* thread = new PosixThread{pthread_t(), procedure, parameter};
  if (::pthread_create(&thread->thread, nullptr, RunThread, thread) != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

uint32_t PumpMessagesUntilThreadEnds(ThreadHandle handle) {
  PosixThread* thread = static_cast<PosixThread*>(handle);
  if (thread == nullptr) return 0xFFFFFFFFu;
  if (::pthread_join(thread->thread, nullptr) != 0) return 0xFFFFFFFFu;
  thread->thread = pthread_t();
  return thread->result;
}

void CloseThread(ThreadHandle handle) { delete static_cast<PosixThread*>(handle); }

}  // namespace platform
