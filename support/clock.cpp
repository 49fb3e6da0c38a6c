#include "support/clock.h"

#include "support/dos.h"

void ClockStart() {}

uint32_t ClockMilliseconds() { return DosWallMillisecondsOfDay() % 86400000u; }
