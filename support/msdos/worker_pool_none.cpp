// SPDX-License-Identifier: MIT
// The pool of a build without threads (DOS): it has none to give, so every
// caller does its work itself.
#include "support/worker_pool.h"

unsigned StartPoolJob(PoolJob&, unsigned) { return 0; }

void JoinPoolJob(PoolJob& job) { job.threads = 0; }

PoolHold::PoolHold() = default;

PoolHold::~PoolHold() = default;
