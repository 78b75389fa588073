#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone, and apt is only run when
# something is missing. Runs apt-get directly as root, otherwise through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config
  # the second compiler the project builds and tests with, and its sanitizer
  # and libFuzzer runtimes (make fuzz)
  clang libclang-rt-14-dev
  # libraries the library links
  libssl-dev zlib1g-dev liblzma-dev libpcre3-dev
  # the Marzel stores: LevelDB (its CMake package links snappy) and jansson
  libleveldb-dev libsnappy-dev libjansson-dev
  # the Unicode Character Database, which the lower-case table of host labels
  # is generated from at build time
  unicode-data
  # the system's trusted roots, the TLS container's built-in certificates
  ca-certificates
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # peers of the URL normalization benchmark, and the public suffix list its
  # corpus of URLs is made from
  libcurl4-openssl-dev liburiparser-dev publicsuffix
  # independent oracles and fixture generators used by the tests
  openssl xz-utils python3 python3-cryptography util-linux
  # zip archives of the ZIP pattern source tests
  zip
  # the public suffix list and libpsl, the oracle of the new-domain store's suffix walk
  publicsuffix libpsl-dev psl
  # nm, for the check of the shared library's exported symbols
  binutils
  # network peers the tests start on loopback (never as system services)
  nginx squid microsocks dante-server dnsmasq-base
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
# Server packages would start their system services while apt runs; a
# policy-rc.d that answers 101 forbids that, so the machine's ports stay free
# and only the tests start these servers, each with its own configuration. An
# existing policy file is left as it is.
POLICY=/usr/sbin/policy-rc.d
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
  $SUDO chmod 0755 "$POLICY"
  trap '$SUDO rm -f "$POLICY"' EXIT
fi
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
