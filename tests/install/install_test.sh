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
# A manual page for ppto and for each command its help lists, each naming
# every option the command's help names.
man1="$prefix/share/man/man1"
commands="$("$prefix/bin/ppto" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')"
[ -n "$commands" ]
[ -f "$man1/ppto.1" ]
for command in $commands; do
  page="$(MANWIDTH=200 LC_ALL=C man -l "$man1/ppto-$command.1")"
  for option in $("$prefix/bin/ppto" help "$command" | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -e "$option" <<<"$page" || { echo "ppto-$command.1 lacks $option" >&2; exit 1; }
  done
done
"$prefix/bin/ppto" sample --db "$prefix/sample.db" >/dev/null
state="$("$prefix/host" "$prefix/sample.db" MUESTRA2025)"
echo "host: $state"
[ "$state" = "Fin Liquidacion" ]
rows="$("$prefix/bin/ppto" report --db "$prefix/sample.db" --budget MUESTRA2025 --format csv | wc -l)"
[ "$rows" -gt 1 ]
echo "install: ppto, libppto.so, ppto.h, ppto.pc and the manual pages work from $prefix"
