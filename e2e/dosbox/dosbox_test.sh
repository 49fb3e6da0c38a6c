#!/bin/sh
# SPDX-License-Identifier: MIT
# The DOS program in DOSBox, one case a run:
#   dosbox_test.sh CASE DOS_PROGRAM [LINUX_PROGRAM [WINDOWS_PROGRAM]]
# The cases "contract" and "contract-fat" take a DOS program of cases
# instead: the platform contract's, or the DOS layer's own.
# DOSBox runs headless; a generated configuration mounts the case's fixture
# folder as C: and a folder with the program as D:, and its [autoexec] calls
# a batch file that runs the program with its output redirected, recording
# each exit code through a ladder of IF ERRORLEVEL lines (DOSBox's shell
# does not expand %ERRORLEVEL%, and dosbox itself always exits 0).
# Dates are UTC on every side, so that the builds' file lines can agree.
set -eu
case_name=$1
dos_program=$2
linux_program=${3:-}
windows_program=${4:-}
export TZ=UTC LC_ALL=C

work=$(mktemp -d "${TMPDIR:-/tmp}/wexil-dosbox.XXXXXX")
[ -n "${WEXIL_DOSBOX_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
echo "work folder: $work"
fixture=$work/c
program_dir=$work/d
mkdir -p "$fixture" "$program_dir"
program_name=WEXIL.EXE
case $case_name in contract*) program_name=CONTRACT.EXE ;; esac
cp "$dos_program" "$program_dir/$program_name"

fail() {
  echo "FAIL ($case_name): $*" >&2
  exit 1
}

# Drives a case mounts beside C: and D:, as DOSBox lines ("imgmount e ...").
dos_mounts=""

# Runs the DOS command lines given, in C:, within one DOSBox session. The
# exit code of the n-th lands in D:\RCn.TXT; a line that is only a drive
# ("E:"), a CD or a CLS is run as it is and counts as none.
dos_run() {
  batch=$program_dir/RUN.BAT
  printf '@echo off\r\n' >"$batch"
  n=0
  for command in "$@"; do
    case $command in
      [A-Z]: | 'CD '* | CLS)
        printf '%s\r\n' "$command" >>"$batch"
        continue
        ;;
    esac
    n=$((n + 1))
    rm -f "$program_dir/RC$n.TXT"
    printf '%s\r\n' "$command" >>"$batch"
    code=255
    while [ $code -ge 0 ]; do
      printf 'IF ERRORLEVEL %d GOTO R%d_%d\r\n' $code $n $code >>"$batch"
      code=$((code - 1))
    done
    code=255
    while [ $code -ge 0 ]; do
      printf ':R%d_%d\r\necho %d> D:\\RC%d.TXT\r\nGOTO E%d\r\n' $n $code $code $n $n >>"$batch"
      code=$((code - 1))
    done
    printf ':E%d\r\n' $n >>"$batch"
  done
  cat >"$work/dosbox.conf" <<CONF
[sdl]
fullscreen=false
[cpu]
core=dynamic
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$fixture"
mount d "$program_dir"
$dos_mounts
c:
call D:\\RUN.BAT
exit
CONF
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 300 dosbox -conf "$work/dosbox.conf" -noconsole \
    >"$work/dosbox.log" 2>&1 || fail "dosbox failed or timed out: $(tail -n 5 "$work/dosbox.log")"
}

# The exit code of the n-th command of the last dos_run.
exit_code() {
  [ -f "$program_dir/RC$1.TXT" ] || fail "command $1 left no exit code"
  tr -d ' \r\n' <"$program_dir/RC$1.TXT"
}

expect_exit() {
  got=$(exit_code "$1")
  [ "$got" = "$2" ] || fail "command $1: exit code $got, expected $2"
}

# The file lines, totals line and count line of a listing: what two builds
# listing the same files must agree on. File lines sorted, since each
# build gives them in its own order.
list_core() {
  awk 'BEGIN { RS = "\r\n" }
       /^-+$/ { rule++; next }
       rule == 1 { print > "/dev/stderr"; next }
       rule == 2 && /Gesamt:|berpr/ { print }' "$1" 2>"$work/lines.tmp"
  sort "$work/lines.tmp"
}

# Fixture files with fixed dates and 8.3 names, none read-only.
make_file() {
  printf '%s' "$2" >"$fixture/$1"
  touch -d "$3" "$fixture/$1"
}

make_fixture() {
  make_file ALPHA.TXT "Erste Zeile" "1999-12-31 23:59:58"
  make_file BETA.EXE "MZ not really a program" "2003-07-14 10:20:30"
  make_file DIGITS.DAT "123456789" "2010-01-01 00:00:00"
  make_file EMPTY.TXT "" "2011-02-03 04:05:06"
  make_file Z.BIN "$(printf 'x%.0s' $(seq 1 3000))" "2020-02-29 12:00:00"
  head -c 70000 /dev/zero | tr '\0' 'q' >"$fixture/BIG.DAT"
  touch -d "2021-06-01 08:00:00" "$fixture/BIG.DAT"
}

# 2,000 files F0.DAT to F1999.DAT, each holding "$1 n" and CR LF.
make_many() {
  i=0
  while [ $i -lt 2000 ]; do
    printf '%s %d\r\n' "$1" $i >"$fixture/F$i.DAT"
    i=$((i + 1))
  done
}

# A byte and a little-endian word of a disk image, at a byte offset.
image_byte() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
image_word() { echo $(($(image_byte "$1" "$2") + 256 * $(image_byte "$1" $(($2 + 1))))); }

# The byte offset of a file's 32-byte entry in the root directory of a FAT12
# or FAT16 image, by its name as FAT keeps it (11 characters, blank-padded).
root_entry() {
  sector=$(image_word "$1" 11)
  root=$((($(image_word "$1" 14) + $(image_byte "$1" 16) * $(image_word "$1" 22)) * sector))
  entries=$(image_word "$1" 17)
  i=0
  while [ $i -lt "$entries" ]; do
    at=$((root + i * 32))
    [ "$(dd if="$1" bs=1 skip=$at count=11 2>/dev/null)" != "$2" ] || {
      echo $at
      return
    }
    i=$((i + 1))
  done
  fail "no entry '$2' in the root directory of $1"
}

# Writes a size into a file's directory entry (its bytes 28 to 31), leaving
# the clusters as they are.
patch_size() {
  entry=$(root_entry "$1" "$2")
  at=$((entry + 28))
  octal=$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24)))
  # shellcheck disable=SC2059
  printf "$octal" | dd of="$1" bs=1 seek=$at conv=notrunc 2>/dev/null
}

# Runs a host build in the fixture folder.
host_run() {
  program=$1
  shift
  (cd "$fixture" && "$program" "$@")
}

windows_run() {
  # The Windows build's own prefix when it has one: a new one takes long to make.
  prefix=$(dirname "$windows_program")/wine
  [ -d "$prefix" ] || prefix=$work/wine
  (cd "$fixture" && WINEDEBUG=-all WINEPREFIX="$prefix" wine "$windows_program" "$@")
}

need_linux() { [ -n "$linux_program" ] || fail "this case needs the Linux program as third argument"; }

# Standard error, which DOSBox's shell cannot redirect, is seen on the
# screen: D:\SCREEN.COM writes the 80 x 25 text screen (a character and a
# colour byte each) to D:\SCREEN.BIN. Its code, at 100h:
#   mov ah,3Ch; xor cx,cx; mov dx,123h; int 21h; jc 11Eh    create the file
#   xchg bx,ax; mov ax,0B800h; mov ds,ax; xor dx,dx
#   mov cx,4000; mov ah,40h; int 21h; mov ah,3Eh; int 21h   write, close
#   11Eh: mov ax,4C00h; int 21h                             exit
#   123h: "D:\SCREEN.BIN", 0
make_screen_dumper() {
  printf '\264\074\061\311\272\043\001\315\041\162\023\223\270\000\270\216\330\061\322\271\240\017\264\100\315\041' \
    >"$program_dir/SCREEN.COM"
  printf '\264\076\315\041\270\000\114\315\041D:\\SCREEN.BIN\000' >>"$program_dir/SCREEN.COM"
}

# The lines of the screen D:\SCREEN.COM wrote, without trailing blanks and
# without blank lines.
screen_text() {
  [ -f "$program_dir/SCREEN.BIN" ] || fail "no screen written"
  od -An -v -tu1 "$program_dir/SCREEN.BIN" |
    awk '{ for (i = 1; i <= NF; i++) { if (n % 2 == 0) printf "%c", $i; if (++n % 160 == 0) printf "\n" } }' |
    sed 's/ *$//' | grep -v '^$' || true
}

# The screen D:\SCREEN.COM wrote shows the lines of $work/expected, each
# taking as many lines of 80 columns as it needs.
expect_screen() {
  fold -w 80 "$work/expected" | sed 's/ *$//' >"$work/expected.screen"
  screen_text >"$work/screen"
  cmp -s "$work/expected.screen" "$work/screen" || {
    diff "$work/expected.screen" "$work/screen" >&2 || true
    fail "the screen shows otherwise"
  }
}

# Every result line of a verify run is " OK".
expect_all_ok() {
  results=$(tr -d '\r' <"$1" | grep -E ' (OK|Fehler)$|<WEXIL>$' | grep -v '<WEXIL>$' || true)
  [ -n "$results" ] || fail "$1 has no result lines"
  if echo "$results" | grep -qv ' OK$'; then
    fail "not every file verifies in $1: $(echo "$results" | grep -v ' OK$' | head -n 3)"
  fi
  echo "$results" | wc -l | tr -d ' '
}

case $case_name in
  usage)
    # No argument, no list: banner and usage text, exit code 0; the same
    # bytes as the Linux build's.
    dos_run 'D:\WEXIL.EXE > D:\OUT.TXT'
    expect_exit 1 0
    grep -q 'Aufruf: WEXIL' "$program_dir/OUT.TXT" || fail "no usage text"
    if [ -n "$linux_program" ]; then
      host_run "$linux_program" >"$work/linux.txt"
      cmp "$program_dir/OUT.TXT" "$work/linux.txt" || fail "the usage text differs from the Linux build's"
    fi
    ;;

  listing)
    need_linux
    make_fixture
    dos_run 'D:\WEXIL.EXE *.* > D:\LIST.TXT'
    expect_exit 1 0
    host_run "$linux_program" '*.*' >"$work/linux.txt"
    list_core "$program_dir/LIST.TXT" >"$work/dos.core"
    list_core "$work/linux.txt" >"$work/linux.core"
    [ "$(grep -c Byte "$work/dos.core")" -eq 5 ] || fail "expected five file lines: $(cat "$work/dos.core")"
    cmp "$work/dos.core" "$work/linux.core" || {
      diff "$work/dos.core" "$work/linux.core" >&2 || true
      fail "the listing differs from the Linux build's"
    }
    grep -q 'DIGITS.DAT    01-01-2010  00:00:00            9 Byte   340BC6D9    ___A' "$program_dir/LIST.TXT" ||
      fail "DIGITS.DAT line wrong"
    # The timing line: not negative, and below a few seconds.
    seconds=$(tr -d '\r' <"$program_dir/LIST.TXT" | sed -n 's/^Ben.tigte Zeit .*: \(.*\) Sekunden$/\1/p')
    case $seconds in
      [0-9]*.[0-9][0-9]) ;;
      *) fail "timing line shows '$seconds'" ;;
    esac
    awk -v s="$seconds" 'BEGIN { exit !(s >= 0 && s < 5) }' || fail "timing line shows $seconds seconds"
    ;;

  verify)
    # A list made on DOS verifies there; one changed byte gives " Fehler"
    # and the mismatch block.
    make_fixture
    dos_run 'D:\WEXIL.EXE *.* > WEXILCRC.TXT' 'D:\WEXIL.EXE > D:\VERIFY.TXT'
    expect_exit 1 0
    expect_exit 2 0
    [ "$(expect_all_ok "$program_dir/VERIFY.TXT")" -eq 5 ] || fail "expected five files verified"
    grep -q '<WEXIL>' "$program_dir/VERIFY.TXT" || fail "the list itself is not marked"
    printf 'Erste Zeilf' >"$fixture/ALPHA.TXT"
    touch -d "1999-12-31 23:59:58" "$fixture/ALPHA.TXT"
    dos_run 'D:\WEXIL.EXE > D:\VERIFY.TXT'
    expect_exit 1 0
    tr -d '\r' <"$program_dir/VERIFY.TXT" | grep -qx 'ALPHA.TXT            Fehler' || fail "the changed file is not a Fehler"
    tr -d '\r' <"$program_dir/VERIFY.TXT" | grep -q '^WARNUNG. Folgende Dateien' || fail "no mismatch block"
    tr -d '\r' <"$program_dir/VERIFY.TXT" | grep -qx 'ALPHA.TXT *' || fail "the mismatch block does not name ALPHA.TXT"
    [ "$(tr -d '\r' <"$program_dir/VERIFY.TXT" | grep -c ' OK$')" -eq 4 ] || fail "the other four must stay OK"
    ;;

  cross)
    # Lists of 8.3-named files crossing DOS -> Linux -> Windows and back.
    need_linux
    make_fixture
    dos_run 'D:\WEXIL.EXE *.* > WEXILCRC.TXT'
    expect_exit 1 0
    host_run "$linux_program" >"$work/linux.txt"
    [ "$(expect_all_ok "$work/linux.txt")" -eq 5 ] || fail "the DOS list does not verify on Linux"
    if [ -n "$windows_program" ]; then
      windows_run >"$work/windows.txt"
      [ "$(expect_all_ok "$work/windows.txt")" -eq 5 ] || fail "the DOS list does not verify on Windows"
      rm "$fixture/WEXILCRC.TXT"
      windows_run '*.*' >"$fixture/WEXILCRC.TXT"
      dos_run 'D:\WEXIL.EXE > D:\VERIFY.TXT'
      [ "$(expect_all_ok "$program_dir/VERIFY.TXT")" -eq 5 ] || fail "the Windows list does not verify on DOS"
    fi
    rm "$fixture/WEXILCRC.TXT"
    host_run "$linux_program" '*.*' >"$fixture/WEXILCRC.TXT"
    dos_run 'D:\WEXIL.EXE > D:\VERIFY.TXT'
    expect_exit 1 0
    [ "$(expect_all_ok "$program_dir/VERIFY.TXT")" -eq 5 ] || fail "the Linux list does not verify on DOS"
    ;;

  mask)
    # A mask with a directory part: only that directory's matches, and the
    # typed part as the directory line.
    need_linux
    mkdir -p "$fixture/SUB"
    printf 'one' >"$fixture/SUB/ONE.EXE"
    printf 'two!' >"$fixture/SUB/TWO.EXE"
    printf 'text' >"$fixture/SUB/NOTE.TXT"
    printf 'top' >"$fixture/TOP.EXE"
    touch -d "2005-05-05 05:05:04" "$fixture/SUB/ONE.EXE" "$fixture/SUB/TWO.EXE" "$fixture/SUB/NOTE.TXT" "$fixture/TOP.EXE"
    dos_run 'D:\WEXIL.EXE SUB\*.EXE > D:\LIST.TXT'
    expect_exit 1 0
    tr -d '\r' <"$program_dir/LIST.TXT" | grep -qx 'Verzeichnis von: "SUB\\"' || fail "directory line wrong"
    host_run "$linux_program" 'SUB\*.EXE' >"$work/linux.txt"
    list_core "$program_dir/LIST.TXT" >"$work/dos.core"
    list_core "$work/linux.txt" >"$work/linux.core"
    [ "$(grep -c Byte "$work/dos.core")" -eq 2 ] || fail "expected ONE.EXE and TWO.EXE only: $(cat "$work/dos.core")"
    cmp "$work/dos.core" "$work/linux.core" || fail "the masked listing differs from the Linux build's"
    ;;

  many)
    # 2,000 files list and verify: neither the directory nor the list is
    # held in the 64 KiB data segment.
    make_many file
    dos_run 'D:\WEXIL.EXE *.* > WEXILCRC.TXT' 'D:\WEXIL.EXE > D:\VERIFY.TXT'
    expect_exit 1 0
    expect_exit 2 0
    [ "$(tr -d '\r' <"$fixture/WEXILCRC.TXT" | grep -c ' Byte ')" -eq 2000 ] || fail "not 2000 file lines"
    tr -d '\r' <"$fixture/WEXILCRC.TXT" | grep -q '^           2000 Dateien wurden' || fail "count line wrong"
    [ "$(expect_all_ok "$program_dir/VERIFY.TXT")" -eq 2000 ] || fail "not 2000 files verified"
    tr -d '\r' <"$program_dir/VERIFY.TXT" | grep -q '^ 2000 Datei(en) sind in der WEXILCRC.TXT.  2000 wurden' ||
      fail "summary line wrong"
    ;;

  many-changed)
    # 2,000 files, every one changed since the list: every one " Fehler",
    # and all of them in the mismatch block.
    make_many file
    dos_run 'D:\WEXIL.EXE *.* > WEXILCRC.TXT'
    expect_exit 1 0
    make_many File
    dos_run 'D:\WEXIL.EXE > D:\VERIFY.TXT'
    expect_exit 1 0
    [ "$(tr -d '\r' <"$program_dir/VERIFY.TXT" | grep -c ' Fehler$')" -eq 2000 ] || fail "not 2000 files failed"
    [ "$(tr -d '\r' <"$program_dir/VERIFY.TXT" | tail -n 1 | grep -o 'F[0-9]*\.DAT' | wc -l)" -eq 2000 ] ||
      fail "the mismatch block does not name all 2000"
    ;;

  missing)
    # A file of the list that is gone, and one emptied since: told of on
    # standard error, which DOSBox does not capture, and so seen through
    # --status. With nothing wrong, --status gives 0.
    make_fixture
    dos_run 'D:\WEXIL.EXE *.* > WEXILCRC.TXT' 'D:\WEXIL.EXE --status > D:\INTACT.TXT'
    expect_exit 1 0
    expect_exit 2 0
    rm "$fixture/BETA.EXE"
    dos_run 'D:\WEXIL.EXE --status > D:\GONE.TXT' 'D:\WEXIL.EXE > D:\PLAIN.TXT'
    expect_exit 1 1
    expect_exit 2 0
    : >"$fixture/DIGITS.DAT"
    printf 'MZ not really a program' >"$fixture/BETA.EXE"
    touch -d "2003-07-14 10:20:30" "$fixture/BETA.EXE"
    dos_run 'D:\WEXIL.EXE --status > D:\EMPTIED.TXT'
    expect_exit 1 1
    [ "$(expect_all_ok "$program_dir/EMPTIED.TXT")" -eq 4 ] || fail "the other four must stay OK"
    ;;

  changed-program)
    # A changed program file warns on the console (not captured here) and
    # still lists exactly as the intact one.
    make_fixture
    cp "$program_dir/WEXIL.EXE" "$program_dir/CHANGED.EXE"
    printf 'x' >>"$program_dir/CHANGED.EXE"
    dos_run 'D:\WEXIL.EXE *.* > D:\INTACT.TXT' 'D:\CHANGED.EXE *.* > D:\CHANGED.TXT'
    expect_exit 1 0
    expect_exit 2 0
    # All but the creation and timing lines, which follow the clock.
    strip() { tr -d '\r' <"$1" | grep -v -e '^ Erstellt am' -e '^Ben.tigte Zeit'; }
    strip "$program_dir/INTACT.TXT" >"$work/intact"
    strip "$program_dir/CHANGED.TXT" >"$work/changed"
    cmp "$work/intact" "$work/changed" || fail "the changed program lists otherwise"
    [ "$(grep -c ' Byte ' "$work/changed")" -eq 5 ] || fail "the changed program listed no files"
    ;;

  short-file)
    # A FAT floppy whose directory entry gives BIG.DAT 21,244 bytes where its
    # clusters hold 2,048: DOS's reads end early and its close checks
    # nothing. A list leaves the file out, and a verify run fails it against
    # the line a list made from the first 2,048 bytes at the full size,
    # instead of taking that checksum of a part for the file.
    head -c 2048 /dev/zero | tr '\0' 'b' >"$fixture/BIG.DAT"
    make_file SMALL.TXT "intact" "2021-06-01 08:00:00"
    touch -d "2021-06-01 08:00:00" "$fixture/BIG.DAT"
    dos_run 'D:\WEXIL.EXE *.* > D:\PART.TXT'
    expect_exit 1 0
    grep -q '^BIG\.DAT  .*      2048 Byte' "$program_dir/PART.TXT" || fail "no line of the 2,048 bytes"
    sed 's/^\(BIG\.DAT  .*\)      2048 Byte/\1     21244 Byte/' "$program_dir/PART.TXT" >"$work/WEXILCRC.TXT"
    export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
    for image in list verify; do
      mformat -C -f 1440 -i "$work/$image.img" ::
      mcopy -m -i "$work/$image.img" "$fixture/SMALL.TXT" "$fixture/BIG.DAT" ::
      [ $image = list ] || mcopy -m -i "$work/$image.img" "$work/WEXILCRC.TXT" ::
      patch_size "$work/$image.img" 'BIG     DAT' 21244
      mdir -i "$work/$image.img" ::BIG.DAT | grep -q ' 21244 ' || fail "the size of BIG.DAT is not patched"
    done
    # Nothing is written to the images, which DOSBox would then read wrongly.
    dos_mounts="imgmount e \"$work/list.img\" -t floppy
imgmount f \"$work/verify.img\" -t floppy"
    dos_run 'E:' 'D:\WEXIL.EXE --status *.* > D:\LIST.TXT' 'F:' 'D:\WEXIL.EXE --status > D:\VERIFY.TXT'
    expect_exit 1 1
    expect_exit 2 1
    tr -d '\r' <"$program_dir/LIST.TXT" | grep -q '^SMALL\.TXT ' || fail "SMALL.TXT is not listed"
    ! grep -q 'BIG\.DAT' "$program_dir/LIST.TXT" || fail "BIG.DAT is listed: $(grep BIG "$program_dir/LIST.TXT")"
    tr -d '\r' <"$program_dir/LIST.TXT" | grep -q '^ *1 Datei wurde' || fail "count line wrong"
    tr -d '\r' <"$program_dir/VERIFY.TXT" | grep -qx 'BIG.DAT              Fehler' || fail "BIG.DAT does not fail"
    tr -d '\r' <"$program_dir/VERIFY.TXT" | grep -qx 'SMALL.TXT            OK' || fail "SMALL.TXT does not verify"
    ;;

  tree-cross)
    # The lists the Linux build's --tree --make writes verify under the DOS
    # build, with plain WEXIL run in each directory: every file " OK" and
    # none missing (--status 0). Then one changed file, of the deepest
    # directory, fails there alone.
    need_linux
    make_fixture
    deep=DEEPDIR1/DEEPDIR2/DEEPDIR3/DEEPDIR4/DEEPDIR5/DEEPDIR6/DEEPDIR7
    mkdir -p "$fixture/DOCS/OLD.V1" "$fixture/EMPTYDIR" "$fixture/$deep"
    make_file DOCS/README "no extension" "1995-08-24 09:30:00"
    make_file DOCS/NOTES.TXT "Notizen" "2000-02-29 23:59:59"
    make_file DOCS/A_B-1~2.DOC "$(printf 'd%.0s' $(seq 1 5000))" "1988-03-15 14:00:02"
    make_file DOCS/OLD.V1/X.TXT "x" "1980-01-01 00:00:00"
    make_file DOCS/OLD.V1/ZERO.TXT "" "1980-01-01 00:00:00"
    make_file DEEPDIR1/ONE.DAT "level one" "2012-12-12 12:12:12"
    make_file DEEPDIR1/DEEPDIR2/DEEPDIR3/THREE.DAT "level three" "2013-01-13 13:13:14"
    make_file $deep/SEVEN.DAT "level seven" "2017-07-17 17:17:16"
    make_file $deep/SEVEN.BAK "level 7" "2017-07-17 17:17:16"
    head -c 100000 /dev/zero | tr '\0' 'w' >"$fixture/$deep/WIDE.BIN"
    touch -d "2019-09-19 19:19:18" "$fixture/$deep/WIDE.BIN"
    host_run "$linux_program" --tree --make >"$work/make.txt" || fail "the Linux build's --tree --make failed"
    # Every directory, as DOS names it from the root of C:.
    (cd "$fixture" && find . -type d) | sort | sed 's|^\.||; s|/|\\|g; s|^$|\\|' >"$work/dirs"
    set --
    n=0
    while read -r dir; do
      [ $((${#dir} + 2)) -le 66 ] || fail "C:$dir is longer than DOS allows"
      n=$((n + 1))
      set -- "$@" "CD $dir" "D:\\WEXIL.EXE --status > D:\\V$n.TXT"
    done <"$work/dirs"
    # Checks the verify run of each directory, all " OK" but for the one
    # file given as "directory file", which must be the only " Fehler".
    expect_tree() {
      n=0
      while read -r dir; do
        n=$((n + 1))
        out=$program_dir/V$n.TXT
        host_dir=$fixture$(echo "$dir" | sed 's|\\|/|g')
        (cd "$host_dir" && find . -maxdepth 1 -type f -size +0 ! -name WEXILCRC.TXT) | sed 's|^\./||' | sort \
          >"$work/files"
        files=$(wc -l <"$work/files" | tr -d ' ')
        tr -d '\r' <"$out" | sed -n 's/^\(.*[^ ]\) *\( OK\| Fehler\)$/\1\2/p' | sort >"$work/results"
        sed 's/$/ OK/' "$work/files" >"$work/expected"
        code=0
        if [ "$dir" = "${1% *}" ]; then
          code=1
          sed -i "s/^${1#* } OK\$/${1#* } Fehler/" "$work/expected"
          grep -q 'Fehler$' "$work/expected" || fail "no file ${1#* } in $dir"
          tr -d '\r' <"$out" | grep -qx "${1#* } *" || fail "the mismatch block in $dir does not name ${1#* }"
        fi
        cmp -s "$work/expected" "$work/results" || {
          diff "$work/expected" "$work/results" >&2 || true
          fail "in C:$dir the results differ"
        }
        tr -d '\r' <"$out" | grep -qx 'WEXILCRC.TXT *<WEXIL>' || fail "C:$dir was not verified against its list"
        tr -d '\r' <"$out" | grep -Eq "^ *$files Datei\(en\) sind in der WEXILCRC\.TXT\. +$files wurden" ||
          fail "the summary in C:$dir does not count $files files"
        expect_exit $n $code
      done <"$work/dirs"
    }
    dos_run "$@"
    expect_tree ""
    printf 'level eight' >"$fixture/$deep/SEVEN.DAT"
    touch -d "2017-07-17 17:17:16" "$fixture/$deep/SEVEN.DAT"
    dos_run "$@"
    expect_tree "$(echo "/$deep" | sed 's|/|\\|g') SEVEN.DAT"
    ;;

  list-apart)
    # Lists kept apart from the files, given with --list: one the DOS program
    # makes of SUB\ on A:, one in C:\LISTS\, and those the Linux build's
    # --tree --make --lists writes to A:; each verifies from C:\ with a mask
    # and from SUB\ without one. SUB\'s own WEXILCRC.TXT, which says ONE.EXE
    # holds other bytes, is then an ordinary file of it. Then SUB\TWO.DAT is
    # changed and SUB\THREE.TXT emptied. The findings on standard error are
    # seen on the screen. A: is a host folder too: DOSBox reads an image
    # drive wrongly once another one was written.
    need_linux
    mkdir -p "$fixture/SUB" "$fixture/LISTS" "$work/a"
    make_file TOP.TXT "top" "2002-02-02 02:02:02"
    make_file SUB/ONE.EXE "old" "2004-04-04 04:04:04"
    make_file SUB/TWO.DAT "two" "2004-04-04 04:04:04"
    make_file SUB/THREE.TXT "three" "2004-04-04 04:04:04"
    (cd "$fixture/SUB" && "$linux_program" '*.*' >WEXILCRC.TXT)
    make_file SUB/ONE.EXE "one" "2004-04-04 04:04:04"
    host_run "$linux_program" --tree --make --lists "$work/a" >"$work/make.txt" ||
      fail "the Linux build's --tree --make --lists failed"
    dos_mounts="mount a \"$work/a\""
    make_screen_dumper
    # The runs: the directory each starts in, the list, the mask, and the
    # directory checked.
    cat >"$work/runs" <<'RUNS'
\|A:\SUB.TXT|SUB\*.*|SUB
\|A:\SUB\WEXILCRC.TXT|SUB\*.*|SUB
\|LISTS\SUB.TXT|SUB\*.*|SUB
\SUB|A:\SUB.TXT||SUB
\SUB|..\LISTS\SUB.TXT||SUB
\|A:\WEXILCRC.TXT||.
RUNS
    n=0
    while IFS='|' read -r from list mask checked; do
      n=$((n + 1))
      printf 'CD %s\nD:\\WEXIL.EXE --status --list %s %s > D:\\V%d.TXT\n' "$from" "$list" "$mask" $n
    done <"$work/runs" >"$work/commands"
    # Checks the runs, whose exit codes start at the number given: every
    # file of the directory checked " OK", but SUB\TWO.DAT " Fehler" and
    # SUB\THREE.TXT left out once they are changed ($2 = changed), and no list
    # of the directory's own.
    expect_apart() {
      n=0
      while IFS='|' read -r from list mask checked; do
        n=$((n + 1))
        out=$program_dir/V$n.TXT
        (cd "$fixture/$checked" && find . -maxdepth 1 -type f -size +0) | sed 's|^\./||; s/$/ OK/' | sort \
          >"$work/expected"
        files=$(wc -l <"$work/expected" | tr -d ' ')
        listed=$files
        code=0
        if [ "$2" = changed ] && [ "$checked" = SUB ]; then
          listed=$((files + 1))
          code=1
          sed -i 's/^TWO.DAT OK$/TWO.DAT Fehler/' "$work/expected"
        fi
        tr -d '\r' <"$out" | sed -n 's/^\(.*[^ ]\) *\( OK\| Fehler\)$/\1\2/p' | sort >"$work/results"
        cmp -s "$work/expected" "$work/results" || {
          diff "$work/expected" "$work/results" >&2 || true
          fail "--list $list $mask from C:$from: the results differ"
        }
        ! grep -q '<WEXIL>' "$out" || fail "--list $list $mask from C:$from marks a list of the directory"
        tr -d '\r' <"$out" | grep -Eq "^ *$listed Datei\(en\) sind in der WEXILCRC\.TXT\. +$files wurden" ||
          fail "--list $list $mask from C:$from: the summary does not count $listed and $files files"
        expect_exit $(($1 + n - 1)) $code
      done <"$work/runs"
    }
    set -- 'D:\WEXIL.EXE SUB\*.* > A:\SUB.TXT' 'D:\WEXIL.EXE SUB\*.* > LISTS\SUB.TXT' CLS
    while IFS= read -r command; do set -- "$@" "$command"; done <"$work/commands"
    dos_run "$@" 'D:\WEXIL.EXE --status --list A:\NONE.TXT SUB\*.* > D:\NONE.TXT' 'D:\SCREEN.COM'
    expect_exit 1 0
    expect_exit 2 0
    expect_apart 3 intact
    expect_exit $((3 + $(wc -l <"$work/runs"))) 2
    ! grep -Eq ' (OK|Fehler)' "$program_dir/NONE.TXT" || fail "a list that is not there verified files"
    printf 'wexil: Die Liste "A:\\NONE.TXT" ist nicht lesbar (nicht gefunden), daher wird nicht \201berpr\201ft.\n' \
      >"$work/expected"
    expect_screen
    make_file SUB/TWO.DAT "twO" "2004-04-04 04:04:04"
    make_file SUB/THREE.TXT "" "2004-04-04 04:04:04"
    set -- CLS
    while IFS= read -r command; do set -- "$@" "$command"; done <"$work/commands"
    dos_run "$@" 'D:\SCREEN.COM'
    expect_apart 1 changed
    grep '|SUB$' "$work/runs" | while read -r _; do
      printf 'wexil: Jetzt 0 Byte lang und daher nicht \201berpr\201ft, steht aber in WEXILCRC.TXT: THREE.TXT\n'
    done >"$work/expected"
    expect_screen
    ;;

  tree-refused)
    # The DOS program has no --tree: each form of it is refused on standard
    # error with exit code 2, and nothing is verified or written, though
    # C:\ has a list; --help does not offer it.
    make_fixture
    mkdir "$fixture/SUB"
    make_file SUB/INNER.TXT "inner" "2001-01-01 01:01:00"
    make_screen_dumper
    dos_run 'D:\WEXIL.EXE *.* > WEXILCRC.TXT' CLS 'D:\WEXIL.EXE --tree > D:\OUT2.TXT' \
      'D:\WEXIL.EXE --tree --make > D:\OUT3.TXT' 'D:\WEXIL.EXE --status --tree SUB > D:\OUT4.TXT' \
      'D:\SCREEN.COM' 'D:\WEXIL.EXE --help > D:\HELP.TXT'
    expect_exit 1 0
    message='wexil: --tree gibt es in dieser Fassung nicht. Hilfe: wexil --help'
    printf '%s\n%s\n%s\n' "$message" "$message" "$message" >"$work/expected"
    expect_screen
    for n in 2 3 4; do
      expect_exit $n 2
      [ ! -s "$program_dir/OUT$n.TXT" ] || fail "command $n wrote to standard output"
    done
    [ ! -e "$fixture/SUB/WEXILCRC.TXT" ] || fail "--tree --make wrote a list"
    expect_exit 6 0
    grep -q -- '--list DATEI' "$program_dir/HELP.TXT" || fail "--help does not offer --list"
    ! grep -q -- '--tree' "$program_dir/HELP.TXT" || fail "--help offers --tree"
    ;;

  contract | contract-fat)
    # The promises of the platform layer (the contract's, or the DOS layer's
    # own), each in a fresh directory of C:, printed as kept, broken or not
    # here; exit code 1 when any is broken. contract-fat runs them on a FAT
    # floppy made for the run, where DOSBox's own FAT code answers in place
    # of the host's file system.
    if [ "$case_name" = contract-fat ]; then
      export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
      mformat -C -f 1440 -i "$work/fat.img" ::
      dos_mounts="imgmount e \"$work/fat.img\" -t floppy"
      dos_run 'E:' 'D:\CONTRACT.EXE > D:\CONTRACT.TXT'
    else
      dos_run 'D:\CONTRACT.EXE > D:\CONTRACT.TXT'
    fi
    [ -f "$program_dir/CONTRACT.TXT" ] || fail "the contract program wrote nothing"
    tr -d '\r' <"$program_dir/CONTRACT.TXT"
    ! grep -q '^broken' "$program_dir/CONTRACT.TXT" || fail "a promise is broken on DOS"
    grep -q '^kept: ' "$program_dir/CONTRACT.TXT" || fail "no promise was kept"
    expect_exit 1 0
    ;;

  *)
    fail "no such case"
    ;;
esac
echo "ok: $case_name"
