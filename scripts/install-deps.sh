#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Sourced by scripts/demo.sh and scripts/test.sh; run on its own it installs
# the build's packages.
set -euo pipefail

# python3 (its standard library only) reads back the xlsx and html reports in
# the tests; dpkg-dev finds the Debian package's dependencies, and man-db
# shows the manual pages the install test reads. cpp-httplib (with OpenSSL)
# and libsodium serve the web workspace.
ppto_packages=(g++ make cmake pkg-config libsqlite3-dev libpq-dev googletest libgtest-dev
  libgmock-dev libcli11-dev libfmt-dev nlohmann-json3-dev libxlsxwriter-dev python3 dpkg-dev
  man-db libcpp-httplib-dev libssl-dev libsodium-dev)
# The web workspace's browser test; it is skipped when these cannot be had.
ppto_browser_packages=(chromium chromium-driver python3-selenium)

# Installs the packages named (the build's packages when none are named) that
# are not installed yet.
ppto_install_missing() {
  local wanted=("$@")
  [ "${#wanted[@]}" -eq 0 ] && wanted=("${ppto_packages[@]}")
  local missing=()
  local p
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "installing missing packages: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "these Debian packages are missing and there is no root access: ${missing[*]}" >&2
      return 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  ppto_install_missing
fi
