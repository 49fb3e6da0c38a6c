// SPDX-License-Identifier: MIT
// The frame of a list-mode run: the lines before and after the file lines.
#ifndef WEXIL_RUN_LIST_MODE_H_
#define WEXIL_RUN_LIST_MODE_H_

struct Run;

// The directory line, an empty line, the column header and the long rule.
void WriteListHeader(const Run& run);

// The long rule, the totals line (setting the self-check), the count line,
// the creation line and the timing line, with empty lines between.
void WriteListClosing(Run& run);

#endif  // WEXIL_RUN_LIST_MODE_H_
