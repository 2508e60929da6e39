/*
 * Implements the test file helpers on top of the platform layer, converting paths between UTF-8
 * and wide strings with Narrow and Wide. TempDir picks a fresh name under the platform's temporary
 * directory, and its destructor removes the whole tree through RemoveTree. WriteFileBytes fails
 * the test through gtest assertions, while ReadWholeFile records a failure and returns an empty
 * string.
 */
#include "common/test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"
#include "support/text_conversion.h"

std::string Narrow(const WideString& path) { return WideToUtf8(path, true); }
WideString Wide(const std::string& utf8) { return Utf8ToWide(utf8, true); }

TempDir::TempDir() {
  // The counter is shared by every TempDir in the process, so two made in one thread within the
  // same tick still get different names.
  static std::atomic<unsigned> counter{0};
  WideString base = platform::TempBaseDirectory();
  // If all 100 names fail, path stays empty: the destructor removes nothing, and File builds paths
  // under an empty root.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "stubtest_" + std::to_string(platform::CurrentThreadId()) + "_" +
                       std::to_string(platform::TickCount()) + "_" + std::to_string(counter++);
    WideString candidate = base + Wide(name);
    if (platform::CreateDirectoryAt(candidate)) {
      path = candidate;
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary directory under " << Narrow(base);
}

TempDir::~TempDir() {
  if (!path.empty()) RemoveTree(path);
}

WideString TempDir::File(const std::string& name) const {
  return path + platform::PathSeparator() + Wide(name);
}

WideString TempDir::Write(const std::string& name, const std::string& bytes) const {
  const WideString path = File(name);
  WriteFileBytes(path, bytes);
  return path;
}

void WriteFileBytes(const WideString& path, const std::string& bytes) {
  platform::File file;
  // ASSERT_* returns only from this void function, so the caller carries on after a failure unless
  // it checks HasFatalFailure.
  ASSERT_TRUE(file.Open(path, platform::OpenMode::StreamWrite)) << Narrow(path);
  ASSERT_EQ(file.Write(bytes.data(), bytes.size()), bytes.size()) << Narrow(path);
}

std::string ReadWholeFile(const WideString& path) {
  platform::File file;
  if (!file.Open(path, platform::OpenMode::StreamRead)) {
    ADD_FAILURE() << "cannot open " << Narrow(path);
    return std::string();
  }
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = file.Read(buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  return bytes;
}

std::string SourceTreePath(const std::string& relative) {
  std::string path = std::string(STUB_SOURCE_DIR) + "/" + relative;
  if (platform::PathSeparator() == u'\\' && !path.empty() && path[0] == '/') {
    // Under Wine the Linux root is the Z: drive.
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    path = "Z:" + path;
  }
  return path;
}

std::string ReadTestData(const std::string& name) {
  return ReadWholeFile(Wide(SourceTreePath("tests/data/" + name)));
}

bool FileExists(const WideString& path) { return platform::GetPathKind(path) == platform::PathKind::File; }

void RemoveTree(const WideString& path) {
  std::vector<platform::DirectoryEntry> entries;
  // A directory that cannot be listed still gets the removal attempt below.
  if (platform::ListDirectory(path, &entries)) {
    for (const platform::DirectoryEntry& entry : entries) {
      WideString child = path + platform::PathSeparator() + entry.name;
      // Links are checked before isDirectory, so a link to a directory is removed itself and its
      // target's contents are left alone.
      if (entry.isLink) {
        platform::RemoveLink(child);  // never into a link
      } else if (entry.isDirectory) {
        RemoveTree(child);
      } else {
        platform::DeleteFileAt(child);
      }
    }
  }
  platform::RemoveDirectoryAt(path);
}
