// Win32 only: what the platform layer promises about Windows security and
// sharing, read back with the system's own calls.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/host_link.h"
#include "common/test_files.h"
#include "platform/platform.h"

namespace {

// Reinterprets the WideString's characters as wchar_t so that paths can go straight to the wide
// Win32 calls; both element types must share size and encoding.
const wchar_t* W(const WideString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Returns the SID in its "S-1-..." text form, or "?" when conversion fails; the system-allocated
// text is copied before LocalFree releases it.
std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// Queries TokenUser into a 512-byte stack buffer; an empty result means the token could not be
// opened or the query failed, and the test treats that as fatal.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  BYTE buffer[512];
  DWORD size = 0;
  std::wstring sid;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    sid = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  }
  CloseHandle(token);
  return sid;
}

// Widens each wchar_t into the WideString and narrows it, so SIDs can appear in gtest messages.
std::string Utf8(const std::wstring& text) { return Narrow(WideString(text.begin(), text.end())); }

TEST(PrivateDirectoryWin32, DaclIsProtectedAndAdmitsOnlyUserAdministratorsAndSystem) {
  TempDir dir;
  const WideString path = dir.File("private");
  ASSERT_EQ(platform::CreatePrivateDirectory(path), platform::CreateDirectoryResult::Created);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Only the DACL is requested; `dacl` points into `descriptor`, so the descriptor must stay
  // allocated until the ACE loop ends.
  ASSERT_EQ(GetNamedSecurityInfoW(W(path), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  // A null DACL grants everyone full access, unlike an empty DACL, which admits nobody.
  ASSERT_NE(dacl, nullptr) << "no DACL: everyone may enter";

  std::set<std::wstring> admitted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
    // Every ACE must be an allow entry; any deny entry fails the test here.
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE) << "ACE " << i;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    admitted.insert(SidText(&ace->SidStart));
    // Without protection the ACEs are rebuilt by the system, so their masks and flags prove
    // nothing; only the admitted SIDs are still collected.
    if (!(control & SE_DACL_PROTECTED)) continue;  // read back from Wine's guess, see below
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << "ACE " << i;
    // Both flags make the entry pass to files and subdirectories created inside.
    EXPECT_EQ(header->AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << "ACE " << i;
  }
  // From here `dacl` points into freed memory and is only compared against null.
  LocalFree(descriptor);

  const std::wstring user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  // An unprotected DACL is tolerated only under Wine; on Windows it falls through and fails the
  // protection check below.
  if (!(control & SE_DACL_PROTECTED) && RunningUnderWine()) {
    // Wine keeps no security descriptor on files: it turns the DACL into
    // Unix permissions and rebuilds a DACL from them. What it can keep is
    // that nobody but the owner and the system is admitted.
    for (const std::wstring& sid : admitted) {
      // S-1-5-18 is LocalSystem.
      EXPECT_TRUE(sid == user || sid == L"S-1-5-18") << Utf8(sid) << " admitted";
    }
    GTEST_SKIP() << "Wine stores no DACL; checked only that nobody else is admitted";
  }
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the DACL inherits from the parent";
  // The set removes duplicates, so two ACEs for the same SID count once and would fail this.
  EXPECT_EQ(dacl == nullptr ? 0 : admitted.size(), 3u);
  // S-1-5-32-544 is the built-in Administrators group.
  EXPECT_EQ(admitted, (std::set<std::wstring>{user, L"S-1-5-32-544", L"S-1-5-18"}));
}

TEST(FileSharingWin32, ReadDenyWriteKeepsWritersAndDeletersOut) {
  TempDir dir;
  const WideString path = dir.Write("setup.exe", "image");
  {
    platform::File held;
    ASSERT_TRUE(held.Open(path, platform::OpenMode::ReadDenyWrite));
    platform::File writer;
    EXPECT_FALSE(writer.Open(path, platform::OpenMode::StreamWrite)) << "opened for writing while held";
    // Even when this caller shares everything, the open must fail, because the held handle does
    // not share write access.
    HANDLE raw = CreateFileW(W(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(raw, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (raw != INVALID_HANDLE_VALUE) CloseHandle(raw);
    // Deleting and renaming both need delete access, which the held handle does not share.
    EXPECT_FALSE(platform::DeleteFileAt(path)) << "deleted while held";
    EXPECT_FALSE(MoveFileW(W(path), W(dir.File("renamed.exe")))) << "renamed while held";
    platform::File reader;
    // Reading alongside the held handle still works.
    EXPECT_TRUE(reader.Open(path, platform::OpenMode::SharedRead));
    EXPECT_EQ(ReadWholeFile(path), "image");
  }
  // Once closed, the file is anyone's again.
  EXPECT_TRUE(platform::DeleteFileAt(path));
}

}  // namespace
