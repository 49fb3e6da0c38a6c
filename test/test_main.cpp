// SPDX-License-Identifier: MIT
// The unit test binary's entry: every test starts from a fresh fake platform,
// an empty output buffer and an unanchored clock. WEXIL_CRC_FORM=name runs
// the whole suite on one CRC form; exit code 77 (skipped) when this CPU lacks
// it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "checksum/crc32_forms.h"
#include "support/clock.h"
#include "support/fake/dos_fake.h"
#include "support/output.h"

namespace {

class FreshPlatform : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    ResetFakeDos();
    ResetOutput();
    ResetClock();
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (const char* form = std::getenv("WEXIL_CRC_FORM"); form && *form) {
    if (!ForceCrcForm(form)) {
      std::fprintf(stderr, "CRC form %s is not available on this CPU\n", form);
      return 77;
    }
  }
  testing::UnitTest::GetInstance()->listeners().Append(new FreshPlatform);
  return RUN_ALL_TESTS();
}
