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

}  // namespace
}  // namespace credstore
