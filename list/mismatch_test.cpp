// SPDX-License-Identifier: MIT
#include "list/mismatch.h"

#include <gtest/gtest.h>

#include "support/fake/dos_fake.h"
#include "support/output.h"
#include "support/runtime_error.h"

namespace {

TEST(Mismatches, BlockListsEveryEntryInItsSlot) {
  MismatchList list;
  AddMismatch(list, "A.TXT               ");
  AddMismatch(list, "SHORT");
  // Of these 25 characters the list keeps 20, and an entry of 13 or more gets no blanks.
  AddMismatch(list, "TWENTYFIVE.CHARACTERS....");
  EXPECT_TRUE(list.flag);
  ReportMismatches(list);
  FlushOutput();
  // The literal is split after \x81 because the b and e that follow are hex digits and would join
  // the escape.
  const std::string warning =
      "WARNUNG. Folgende Dateien stimmen nicht mit WEXILCRC.TXT \x81"
      "berein.";
  ASSERT_EQ(warning.size(), 65u);
  EXPECT_EQ(Fake().stdoutBytes, "\r\n" + warning + "\r\n" + std::string(65, '=') + "\r\n\r\n" +
                                    "A.TXT               " + "        SHORT" + "TWENTYFIVE.CHARACTER" +
                                    "\r\n");
  ReleaseMismatches(list);
  EXPECT_FALSE(list.flag);
  EXPECT_EQ(Fake().outstandingBlocks, 0);
}

TEST(Mismatches, NoMemoryIsError203) {
  MismatchList list;
  AddMismatch(list, "A.TXT");
  Fake().allocationsLeft = 0;
  try {
    AddMismatch(list, "B.TXT");
    // Without this, an add that raised nothing would pass unnoticed.
    ADD_FAILURE() << "no run-time error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.code, 203);
  }
  // The entry added before the failure is still held and has to be given back.
  ReleaseMismatches(list);
  EXPECT_EQ(Fake().outstandingBlocks, 0);
}

}  // namespace
