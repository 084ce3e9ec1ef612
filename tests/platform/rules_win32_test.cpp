// Windows: who a DACL lets read a file, judged on descriptors made from
// their text form, so every trustee is shown (Wine keeps a file's DACL as
// its mode, and can show only the owner's entry and Everyone's).
#include "platform/rules_win32.h"

#include <gtest/gtest.h>
#include <sddl.h>

namespace credstore {
namespace {

TEST(Win32Rules, WhoADaclLetsRead) {
  // O: the owner; FA all access, FR generic read, FX execute (no data),
  // GR generic read, WD (as a right) WRITE_DAC, 0x1 FILE_READ_DATA.
  const struct {
    const char* sddl;
    bool othersRead;
  } kCases[] = {
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)", false},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FA;;;SY)(A;;FA;;;BA)", false},
      {"O:S-1-5-21-1-2-3-1001D:P", false},  // nobody; the owner may change that
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FR;;;WD)", true},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FR;;;BU)", true},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)(A;;FR;;;AU)", true},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;0x1;;;S-1-5-21-1-2-3-1002)", true},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;GR;;;S-1-5-21-1-2-3-1002)", true},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;GA;;;S-1-5-21-1-2-3-1002)", true},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;WD;;;S-1-5-21-1-2-3-1002)", true},  // may grant itself
      {"O:S-1-5-21-1-2-3-1001D:P(A;;WO;;;S-1-5-21-1-2-3-1002)", true},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FX;;;WD)", false},        // runs and lists, reads no data
      {"O:S-1-5-21-1-2-3-1001D:P(A;OICIIO;FR;;;WD)", false},  // for what is made inside
      {"O:S-1-5-21-1-2-3-1001D:P(D;;FR;;;BU)", false},
      {"O:S-1-5-21-1-2-3-1001D:P(D;;FR;;;WD)(A;;FR;;;WD)", true},  // every allow counts
      {"D:P(A;;FA;;;S-1-5-21-1-2-3-1001)", true},  // no owner: that entry is someone else's
      {"O:BAD:P(A;;FA;;;BA)", false},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FR;;;S-1-5-21-1-2-3-1001)(A;;FR;;;BG)", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sddl);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(c.sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr),
              FALSE);
    EXPECT_EQ(DescriptorLetsOthersRead(descriptor), c.othersRead);
    ::LocalFree(descriptor);
  }
  // A NULL DACL lets everyone do everything, and so does none at all (made
  // by hand: Wine's text form makes an empty DACL of NO_ACCESS_CONTROL).
  for (const BOOL present : {TRUE, FALSE}) {
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_NE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION), FALSE);
    ASSERT_NE(::SetSecurityDescriptorDacl(&descriptor, present, nullptr, FALSE), FALSE);
    EXPECT_TRUE(DescriptorLetsOthersRead(&descriptor)) << present;
  }
}

// A descriptor made from its text form; freed with LocalFree.
PSECURITY_DESCRIPTOR FromText(const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr),
            FALSE);
  return descriptor;
}

// Who may own a key file, and a folder that keeps one, for the caller
// S-1-5-21-1-2-3-1001 (1002 is another user).
TEST(Win32Rules, WhoMayOwnAKeyFileAndItsFolder) {
  PSECURITY_DESCRIPTOR callerText = FromText("O:S-1-5-21-1-2-3-1001");
  PSID caller = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_NE(::GetSecurityDescriptorOwner(callerText, &caller, &defaulted), FALSE);
  const struct {
    const char* owner;
    bool keeps;
  } kOwners[] = {
      {"O:S-1-5-21-1-2-3-1001", true},  // the caller
      {"O:SY", true},
      {"O:BA", true},
      {"O:S-1-5-21-1-2-3-1002", false},  // another user: he may have put it there
      {"O:BU", false},                   // the Users group
      {"O:WD", false},
      {"O:AN", false},             // Wine's owner of another Unix user's file
      {"D:P(A;;FA;;;SY)", false},  // no owner
  };
  for (const auto& c : kOwners) {
    SCOPED_TRACE(c.owner);
    PSECURITY_DESCRIPTOR d = FromText(c.owner);
    EXPECT_EQ(DescriptorOwnerKeepsKeys(d, caller), c.keeps);
    ::LocalFree(d);
  }
  // The folder: its owner as above, and who its DACL lets take an entry
  // out (DC: delete child, SD: delete, WD/WO as rights: the DACL, the
  // owner), not who may add one (0x116: ProgramData's Users' add file,
  // add folder, write attributes).
  const struct {
    const char* sddl;
    bool keeps;
  } kFolders[] = {
      // What credstore key protect makes.
      {"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;FA;;;S-1-3-4)(A;;0x1200a9;;;BU)", true},
      // A folder made under ProgramData, inheriting its ACL.
      {"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIIOID;GA;;;CO)(A;OICIID;0x1200a9;;;BU)"
       "(A;CIID;0x116;;;BU)",
       true},
      {"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;S-1-5-21-1-2-3-1001)", true},
      {"O:SYD:P(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1-2-3-1001)", true},  // the caller may
      {"O:S-1-5-21-1-2-3-1002D:P(A;;FA;;;SY)", false},             // another user's folder
      {"O:AND:P(A;;FA;;;SY)", false},
      {"O:BAD:P(A;;FA;;;BA)(A;;0x40;;;BU)", false},  // Users may remove entries
      {"O:BAD:P(A;;FA;;;BA)(A;;SD;;;BU)", false},    // or the folder
      {"O:BAD:P(A;;FA;;;BA)(A;;WD;;;AU)", false},    // or grant themselves that
      {"O:BAD:P(A;;FA;;;BA)(A;;WO;;;S-1-5-21-1-2-3-1002)", false},
      {"O:BAD:P(A;;FA;;;BA)(A;;GA;;;WD)", false},
      {"O:BAD:P(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1002)", false},
      {"O:BAD:P(A;;FA;;;BA)(A;OICIIO;FA;;;WD)", true},  // for what is made inside
      {"O:BAD:P(A;;FA;;;BA)(D;;FA;;;WD)", true},
      {"O:BAD:P(D;;0x40;;;BU)(A;;0x40;;;BU)", false},   // every allow counts
      {"O:BAD:P(A;;FA;;;BA)(A;;0x1200a9;;;WD)", true},  // everyone may list it
  };
  for (const auto& c : kFolders) {
    SCOPED_TRACE(c.sddl);
    PSECURITY_DESCRIPTOR d = FromText(c.sddl);
    EXPECT_EQ(FolderKeepsKeys(d, caller), c.keeps);
    ::LocalFree(d);
  }
  for (const BOOL present : {TRUE, FALSE}) {
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_NE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION), FALSE);
    ASSERT_NE(::SetSecurityDescriptorOwner(&descriptor, caller, FALSE), FALSE);
    ASSERT_NE(::SetSecurityDescriptorDacl(&descriptor, present, nullptr, FALSE), FALSE);
    EXPECT_FALSE(FolderKeepsKeys(&descriptor, caller)) << "no DACL: " << present;
  }
  ::LocalFree(callerText);
}

}  // namespace
}  // namespace credstore
