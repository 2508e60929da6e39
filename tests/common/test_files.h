#pragma once
// Files and directories for tests, through the platform layer so the same
// helpers work natively and under Wine.
#include <string>

#include "platform/wide_string.h"

// A fresh directory under the temporary directory, deleted with everything
// in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const WideString& Path() const { return path; }
  // Path of `name` inside the directory.
  WideString File(const std::string& name) const;
  // Writes `bytes` to the file `name` inside the directory (created or
  // truncated) and returns its path; fails the current test on error.
  WideString Write(const std::string& name, const std::string& bytes) const;

 private:
  WideString path;
};

// Whole-file helpers; they fail the current test on error.
void WriteFileBytes(const WideString& path, const std::string& bytes);
// The file's whole content.
std::string ReadWholeFile(const WideString& path);
bool FileExists(const WideString& path);

// Deletes a directory tree (test clean-up only).
void RemoveTree(const WideString& path);

// `relative` (slash-separated) inside the source tree, as a path this
// platform opens: under Wine the Linux root is the Z: drive.
std::string SourceTreePath(const std::string& relative);

// The bytes of a known-answer file in tests/data.
std::string ReadTestData(const std::string& name);

// A path for messages: UTF-8.
std::string Narrow(const WideString& path);
WideString Wide(const std::string& utf8);
