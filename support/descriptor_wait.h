// SPDX-License-Identifier: MIT
// Internal to the platform layers: the files they hold open for the program,
// counted, so that an open refused because the program has no descriptor
// left waits until one of its own files is closed. A file the program could
// read is then never left out for a cause of the program's own making.
#ifndef WEXIL_SUPPORT_DESCRIPTOR_WAIT_H_
#define WEXIL_SUPPORT_DESCRIPTOR_WAIT_H_

#include <cstdint>
#include <functional>

// What one try at an open gave.
enum class OpenTry : uint8_t {
  kOpened,
  kNoDescriptor,  // the program has none left (EMFILE); not the system (ENFILE)
  kFailed,        // any other cause, the system's lack of descriptors included
};

// Calls `tryOpen` until it opens or fails for another cause. After a try
// refused for want of a descriptor it waits until a file that another thread
// holds is closed, and tries again; while no other thread holds one, nothing
// can come back, and the refusal stands. Counts an opened file as held by the
// calling thread until CountFileClosed.
OpenTry OpenWaitingForDescriptor(const std::function<OpenTry()>& tryOpen);

// Called for every file opened through OpenWaitingForDescriptor, on the
// thread that opened it, once its descriptor is given back.
void CountFileClosed();

#endif  // WEXIL_SUPPORT_DESCRIPTOR_WAIT_H_
