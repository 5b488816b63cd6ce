#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds tests/install/host.c
# against the installed ppto.pc only (no path into the build or the sources)
# and runs the sample budget through it, with the installed `ppto` writing the
# sample company. Usage: install_test.sh BUILD_DIR HOST_C
set -euo pipefail
build="$1"
host_c="$2"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/ppto-install-XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pc_dir="$(dirname "$(find "$prefix" -name ppto.pc | head -n 1)")"
export PKG_CONFIG_PATH="$pc_dir"
# shellcheck disable=SC2046
cc -o "$prefix/host" "$host_c" $(pkg-config --cflags --libs ppto) \
  -Wl,-rpath,"$(pkg-config --variable=libdir ppto)"
"$prefix/bin/ppto" --version
"$prefix/bin/ppto" sample --db "$prefix/sample.db" >/dev/null
state="$("$prefix/host" "$prefix/sample.db" MUESTRA2025)"
echo "host: $state"
[ "$state" = "Fin Liquidacion" ]
rows="$("$prefix/bin/ppto" report --db "$prefix/sample.db" --budget MUESTRA2025 --format csv | wc -l)"
[ "$rows" -gt 1 ]
echo "install: ppto, libppto.so, ppto.h and ppto.pc work from $prefix"
