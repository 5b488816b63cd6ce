#!/usr/bin/env bash
# Builds the Debian package from the build, installs it on this machine as a
# user would (apt-get install ./ppto_*.deb), and checks what it installed:
# `ppto --version`, the manual pages, and tests/install/host.c built against
# the installed ppto.pc running a budget. The package is purged at the end,
# whatever happened, so that dpkg keeps no record of it.
# Usage: package_test.sh BUILD_DIR HOST_C VERSION
# Exits 77 (skipped) with the reason when it cannot install a package here.
set -euo pipefail
build="$1"
host_c="$2"
version="$3"

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "installing a Debian package needs root"
command -v apt-get >/dev/null && command -v dpkg-shlibdeps >/dev/null ||
  skip "apt-get and dpkg-shlibdeps (dpkg-dev) are needed"

# Every build on this machine installs the same package name: one test at a
# time, across builds too.
exec 9>/tmp/ppto-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' ppto 2>/dev/null | grep -q "install ok installed"; then
  skip "a ppto package is installed already; it is not this test's to replace"
fi
for f in /usr/bin/ppto /usr/lib/libppto.so /usr/include/ppto/ppto.h; do
  if [ -e "$f" ]; then skip "$f exists already and would be overwritten"; fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/ppto-package-XXXXXX")"
installed=0
cleanup() {
  if [ "$installed" = 1 ] &&
    dpkg-query -W -f='${Status}' ppto 2>/dev/null | grep -q "install ok installed"; then
    apt-get purge -y -qq -o DPkg::Lock::Timeout=300 ppto >/dev/null ||
      echo "package: could not purge ppto" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
deb="$(find "$work" -maxdepth 1 -name "ppto_${version}_*.deb")"
[ -n "$deb" ] || { echo "cpack made no ppto_${version}_*.deb" >&2; exit 1; }

# The package asks for the runtime libraries, not for the -dev packages the
# build uses.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
for lib in libsqlite3-0 libpq5 libstdc++6; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib" >&2; exit 1; }
done
if grep -q -- '-dev' <<<"$depends"; then
  echo "Depends names a -dev package" >&2
  exit 1
fi

installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  -o DPkg::Lock::Timeout=300 "$deb" >/dev/null

[ "$(/usr/bin/ppto --version)" = "ppto $version" ]
for page in ppto ppto-run ppto-report; do
  man -w "$page" >/dev/null || { echo "man -w $page finds no page" >&2; exit 1; }
done

# A host program as its author would build it: nothing but the installed
# ppto.pc, found on pkg-config's own search path.
unset PKG_CONFIG_PATH
# shellcheck disable=SC2046
cc -o "$work/host" "$host_c" $(pkg-config --cflags --libs ppto)
/usr/bin/ppto sample --db "$work/sample.db" >/dev/null
state="$("$work/host" "$work/sample.db" MUESTRA2025)"
echo "host: $state"
[ "$state" = "Fin Liquidacion" ]
rows="$(/usr/bin/ppto report --db "$work/sample.db" --budget MUESTRA2025 --format csv | wc -l)"
[ "$rows" -gt 1 ]
echo "package: $(basename "$deb") installs ppto, libppto.so, ppto.h, ppto.pc and the manual pages"
