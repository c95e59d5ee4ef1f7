#!/bin/bash
# cmake --install into a temporary prefix: both programs in bin, the desktop
# entry named by the program's id passes desktop-file-validate and starts the
# installed program, and its icon is there at every hicolor size it names.
# The programs are installed without their debug information, which lies in
# bin/.debug/ where gdb finds it through each program's debug link, whole
# even once the build folder is gone.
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

# The debug information is whole without the build folder, as on another
# computer: a backtrace from a breakpoint in a library names its functions,
# their arguments and their lines. The build's split .dwo files are packed
# into bin/.debug/<program>.dwp, which gdb reads in their place; as root the
# build folder is hidden too, behind an empty folder of this process's own.
backtrace() { # program, breakpoint
  gdb -batch -nx -ex "break $2" -ex 'run --version </dev/null >/dev/null 2>&1' -ex bt "$prefix/bin/$1" 2>&1
}
hidden=false
case $prefix/ in "$build"/*) ;; *)
  if [ "$(id -u)" = 0 ] && unshare --mount true 2>/dev/null; then hidden=true; fi ;;
esac
for spec in 'corvane cv::platform::tune_allocator allocator\.cc' 'corvane-acp cv::bridge::main main\.cc'; do
  read -r program breakpoint file <<<"$spec"
  [ -s "$prefix/bin/.debug/$program.dwp" ] || fail "no packed split debug information at bin/.debug/$program.dwp"
  if $hidden; then
    trace=$(export prefix; export -f backtrace
            unshare --mount bash -c 'mount -t tmpfs none "$1" && backtrace "$2" "$3"' _ "$build" "$program" "$breakpoint")
  else
    trace=$(backtrace "$program" "$breakpoint")
  fi
  ! grep -q 'Dwarf Error\|DWO' <<<"$trace" || fail "gdb cannot read bin/$program's debug information: $trace"
  grep -q "^#0 .*$breakpoint[(].* at .*/$file:[0-9]" <<<"$trace" || fail "bin/$program's backtrace does not name $breakpoint and its line: $trace"
  grep -q '^#1 .* in main[(].*(argc=.*, argv=.* at .*main\.cc:[0-9]' <<<"$trace" || fail "bin/$program's backtrace does not name main, its arguments and its line: $trace"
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
