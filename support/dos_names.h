// SPDX-License-Identifier: MIT
// 8.3 names as DOS knew them: which names are valid, the alias a directory
// search presents for any other name, and DOS wildcard masks. Portable.
#ifndef WEXIL_SUPPORT_DOS_NAMES_H_
#define WEXIL_SUPPORT_DOS_NAMES_H_

#include <string>
#include <string_view>

// The upper case of an ASCII letter; every other byte as it is. DOS names
// know no other case.
char UpperAscii(char c);

// True for a valid 8.3 name: 1 to 8 characters, optionally a dot and 1 to 3
// more, each an ASCII letter (either case), a digit or one of
// ! # $ % & ' ( ) - @ ^ _ ` { } ~. A blank, a second dot or a byte above 127
// makes it invalid.
bool IsShortName(std::string_view name);

// The alias of `name` with suffix ~number (number from 1): two characters of
// the name, four hex digits of its checksum, ~number and up to three
// characters of its last extension, all upper case ("a long name.txt" gives
// "AL" + 4 hex digits + "~1.TXT"). From ~10 on, hex digits give way to the
// number, so every alias up to ~9999999 is a valid 8.3 name, and two numbers
// never give one alias. A leading dot starts no extension.
std::string ShortAlias(std::string_view name, unsigned number);

// The number of the name's own alias, 1 to 9: from the checksum bits the hex
// digits leave, so that names sharing those digits mostly differ in it.
unsigned AliasNumber(std::string_view name);

// The name's own alias: ShortAlias(name, AliasNumber(name)).
std::string ShortAlias(std::string_view name);

// The order in which names that want one alias are given it: runs of digits
// by their value, so that IMG_9999 comes before IMG_10000, the rest by bytes.
// Names equal so are ordered by their bytes.
bool AliasPrecedes(std::string_view a, std::string_view b);

// DOS wildcard matching, ASCII letters without case. '*' stands for any run
// of characters, '?' for one character or for none at the end of the name or
// of the extension. A mask with a dot matches the name's last extension after
// its last dot ("*.EXE" matches A.EXE, not A.EXE.BAK); a mask ending in ".*"
// also matches names without a dot, so "*.*" matches every name, and "*."
// matches names without an extension.
bool NameMatchesMask(std::string_view name, std::string_view mask);

#endif  // WEXIL_SUPPORT_DOS_NAMES_H_
