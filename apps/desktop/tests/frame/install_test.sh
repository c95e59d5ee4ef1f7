#!/bin/bash
# cmake --install into a temporary prefix: both programs in bin, the desktop
# entry named by the program's id passes desktop-file-validate and starts the
# installed program, and its icon is there at every hicolor size it names.
# The programs are installed without their debug information, which lies in
# bin/.debug/ where gdb finds it through each program's debug link.
set -u
build=$1
cmake=${2:-cmake}
for tool in desktop-file-validate identify readelf gdb; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (packages desktop-file-utils, imagemagick)"
    exit 77
  fi
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "$*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"
for program in corvane corvane-acp; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
  sections=$(readelf -S -W "$prefix/bin/$program") || fail "readelf cannot read bin/$program"
  ! grep -q ' \.debug_' <<<"$sections" || fail "bin/$program still holds debug sections"
  ! grep -q ' \.symtab ' <<<"$sections" || fail "bin/$program still holds its symbol table"
  grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "bin/$program has no debug link"
  debug=$prefix/bin/.debug/$program.debug
  [ -f "$debug" ] || fail "no debug information at bin/.debug/$program.debug"
  readelf -S -W "$debug" | grep -q ' \.debug_line ' || fail "bin/.debug/$program.debug holds no line tables"
  # A backtrace reads: gdb follows the link and names main's source line.
  where=$(gdb -batch -nx -ex 'info line main' "$prefix/bin/$program" 2>&1)
  grep -q 'main\.cc' <<<"$where" || fail "gdb does not find main's line in bin/$program: $where"
done

entry=$prefix/share/applications/io.corvane.Corvane.desktop
[ -f "$entry" ] || fail "no desktop entry at share/applications/io.corvane.Corvane.desktop"
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refused the entry: $out"
[ -z "$out" ] || fail "desktop-file-validate warned: $out"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = "$prefix/bin/corvane" ] || fail "Exec is $(key Exec), not the installed program"
[ "$(key StartupWMClass)" = io.corvane.Corvane ] || fail "StartupWMClass is $(key StartupWMClass)"
icon=$(key Icon)
[ "$icon" = io.corvane.Corvane ] || fail "Icon is $icon, not the program's id"

for size in 16 24 32 48 64 128 256 512; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "no $size px icon"
  got=$(identify -format %wx%h "$png") || fail "$png does not read as an image"
  [ "$got" = "${size}x${size}" ] || fail "the $size px icon is $got"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
echo "installed and valid"
