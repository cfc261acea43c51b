#!/usr/bin/env bash
# Makes the Debian package with cpack, checks what it holds and what it depends on, unpacks it into
# a scratch root with dpkg -x, and runs the programs from there: tavro-sms --version, then a message
# to the echo number through the unpacked tavro-engine.
#
#   PackageTest.sh CPACK BUILD_DIR WORK_DIR VERSION LIBDIR
set -euo pipefail
source "$(dirname "$0")/../support/StartEngine.sh"
cpack=$1 build_dir=$2 work=$3 version=$4 libdir=$5

fail() { echo "package test: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB failed (above)"
fi
deb=$work/out/tavro_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/out")"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
missing=()
for f in \
  "usr/bin/tavro-sms" "usr/bin/tavro-engine" "usr/bin/SmsDemoUnicode" "usr/bin/SmsDemoAnsi" \
  "usr/share/applications/SmsDemoUnicode.desktop" "usr/share/applications/SmsDemoAnsi.desktop" \
  "usr/share/man/man1/tavro-sms.1.gz" "usr/share/man/man1/tavro-engine.1.gz" \
  "usr/share/man/man5/tavroclient-links.5.gz" "usr/share/man/man3/libtavroclient.3.gz" \
  "usr/share/man/man3/createTransportDriver.3.gz" "usr/share/man/man3/tavro_ansi_code_page.3.gz" \
  "usr/$libdir/libtavroclient.so.1" "usr/$libdir/libtavroclient.so" "usr/$libdir/libtavrosms.a" \
  "usr/include/tavro/component/TavroSMSServer.h" "usr/include/tavro/component/tavroclient.h" \
  "usr/include/tavro/platform/Messages.h" \
  "usr/$libdir/cmake/Tavro/TavroConfig.cmake" "usr/$libdir/cmake/Tavro/TavroConfigVersion.cmake" \
  "usr/$libdir/cmake/Tavro/TavroTargets.cmake" \
  "usr/$libdir/pkgconfig/tavrosms.pc" "usr/$libdir/pkgconfig/tavroclient.pc" \
  "usr/$libdir/libtavroqtloop.a" "usr/include/tavro/qtloop/TavroMessagePump.h" \
  "usr/$libdir/cmake/Tavro/TavroQtLoopTargets.cmake" "usr/$libdir/pkgconfig/tavroqtloop.pc" \
  "usr/share/doc/tavro/README.md" "usr/share/doc/tavro/docs/engine.md" "usr/share/doc/tavro/docs/driver.md" \
  "usr/share/doc/tavro/docs/screenshots/SmsDemoUnicode.png"; do
  grep -qxF "./$f" <<<"$contents" || missing+=("$f")
done
[ ${#missing[@]} -eq 0 ] || fail "the package lacks: ${missing[*]}"

depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libstdc++6 libqt6widgets6; do
  grep -q "\b$d\b" <<<"$depends" || fail "Depends does not name $d: $depends"
done

root=$work/root
dpkg -x "$deb" "$root"
reported=$("$root/usr/bin/tavro-sms" --version) || fail "the unpacked tavro-sms --version failed"
[ "$reported" = "tavro-sms $version" ] || fail "the unpacked tavro-sms --version says '$reported', not 'tavro-sms $version'"
zcat "$root/usr/share/man/man1/tavro-sms.1.gz" | grep -q "^\.TH TAVRO-SMS" || fail "tavro-sms.1 is not a man page"
# The pages' texts point at docs/driver.md and docs/engine.md: the pages say where they are installed.
for page in tavro-sms tavro-engine; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q "share/doc/tavro" || fail "$page.1 does not say where the docs are"
done

# Each page reads with man -l, without a warning of the formatter, and has the sections a Debian
# user looks for.
check_page() {
  local page=$1 warnings
  shift
  warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/$page" 2>&1 >"$work/page.txt") \
    || fail "man -l $page failed: $warnings"
  [ -z "$warnings" ] || fail "man -l $page warns: $warnings"
  for section in NAME SYNOPSIS DESCRIPTION "$@" "SEE ALSO"; do
    grep -qx "$section" "$work/page.txt" || fail "$page lacks the section $section"
  done
}
check_page man1/tavro-sms.1.gz OPTIONS "EXIT STATUS" ENVIRONMENT FILES
check_page man1/tavro-engine.1.gz OPTIONS "EXIT STATUS" ENVIRONMENT FILES
check_page man5/tavroclient-links.5.gz KEYS ENVIRONMENT FILES EXAMPLES
check_page man3/libtavroclient.3.gz "RETURN VALUE" ENVIRONMENT FILES
# The page of each function is the library's.
zcat "$root/usr/share/man/man3/setLogin.3.gz" | grep -qx ".so man3/libtavroclient.3" || fail "setLogin.3 does not lead to libtavroclient.3"

start_engine "$root/usr/bin/tavro-engine" "$work/engine.log"
timeout 60 "$root/usr/bin/tavro-sms" send --port "$engine_port" --timeout 20 --to +19995550101 Hello from the package \
  || fail "the unpacked tavro-sms could not send through the unpacked tavro-engine"
