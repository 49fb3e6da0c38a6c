// SPDX-License-Identifier: MIT
// The unit test binary's entry: every test starts from a fresh fake platform,
// an empty output buffer and an unanchored clock.
#include <gtest/gtest.h>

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
  testing::UnitTest::GetInstance()->listeners().Append(new FreshPlatform);
  return RUN_ALL_TESTS();
}
