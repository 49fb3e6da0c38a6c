// SPDX-License-Identifier: MIT
#include "support/descriptor_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// A file opened through the wait and held until Close.
struct HeldFile {
  void Open() {
    ASSERT_EQ(OpenWaitingForDescriptor([] { return OpenTry::kOpened; }), OpenTry::kOpened);
  }
  void Close() { CountFileClosed(); }
};

TEST(DescriptorWait, AnOpenThatFailsOtherwiseIsNotRetried) {
  int tries = 0;
  EXPECT_EQ(OpenWaitingForDescriptor([&] { return ++tries, OpenTry::kFailed; }), OpenTry::kFailed);
  EXPECT_EQ(tries, 1);
}

TEST(DescriptorWait, WithNoOtherFileHeldTheRefusalStands) {
  int tries = 0;
  EXPECT_EQ(OpenWaitingForDescriptor([&] { return ++tries, OpenTry::kNoDescriptor; }),
            OpenTry::kNoDescriptor);
  EXPECT_EQ(tries, 1);
  // The caller's own files never come back while it waits.
  HeldFile own;
  own.Open();
  tries = 0;
  EXPECT_EQ(OpenWaitingForDescriptor([&] { return ++tries, OpenTry::kNoDescriptor; }),
            OpenTry::kNoDescriptor);
  EXPECT_EQ(tries, 1);
  own.Close();
}

TEST(DescriptorWait, ARefusedOpenWaitsForAnotherThreadsClose) {
  // Another thread holds the only descriptor and gives it back once the
  // first try has been refused.
  std::atomic<bool> descriptorFree{false};
  std::promise<void> refused;
  std::promise<void> opened;
  std::thread holder([&] {
    HeldFile file;
    file.Open();
    opened.set_value();
    refused.get_future().wait();
    descriptorFree = true;
    file.Close();
  });
  opened.get_future().wait();
  int tries = 0;
  const OpenTry result = OpenWaitingForDescriptor([&] {
    const bool free = descriptorFree;
    if (++tries == 1) refused.set_value();
    return free ? OpenTry::kOpened : OpenTry::kNoDescriptor;
  });
  holder.join();
  EXPECT_EQ(result, OpenTry::kOpened);
  EXPECT_GE(tries, 2);
  CountFileClosed();
}

}  // namespace
