#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone, and apt is only run when
# something is missing. Runs apt-get directly as root, otherwise through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config
  # the second compiler the project builds and tests with
  clang
  # libraries the library links
  libssl-dev zlib1g-dev liblzma-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # peers of the URL normalization benchmark, and the public suffix list its
  # corpus of URLs is made from
  libcurl4-openssl-dev liburiparser-dev publicsuffix
  # independent oracles and fixture generators used by the tests
  openssl xz-utils python3 python3-cryptography util-linux
  # nm, for the check of the shared library's exported symbols
  binutils
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
