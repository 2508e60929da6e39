#pragma once
// A file that nobody can delete while the object lives, for tests of what is
// left behind when deletion fails: Windows holds it open without delete
// sharing (as a running program holds its image); POSIX, where an open file
// can always be unlinked, sets the immutable attribute, which needs root and
// a file system that keeps it (Available() says whether it took).
#include "platform/wide_string.h"

class UndeletableFile {
 public:
  // Creates `path` with some content and makes it undeletable.
  explicit UndeletableFile(const WideString& path);
  ~UndeletableFile();
  UndeletableFile(const UndeletableFile&) = delete;
  UndeletableFile& operator=(const UndeletableFile&) = delete;

  // False when this machine cannot make a file undeletable (the test should
  // skip then).
  bool Available() const { return held; }
  // Makes the file deletable again (also done on destruction).
  void Release();

 private:
  WideString path;
  bool held = false;
#ifdef _WIN32
  void* handle = nullptr;
#endif
};
