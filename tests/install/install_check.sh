#!/usr/bin/env bash
# Installs a build tree into a temporary prefix and uses it as a host would:
# builds install_check.c as strict C99 with the flags of the installed
# libqxuf.pc, runs it against the installed library, and checks the links and
# the SONAME of the library and the NEEDED entry of the program.
#
#   tests/install/install_check.sh BUILD_DIR TEMP_ROOT
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$2"
work="$(mktemp -d "$2/install-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "install_check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

pcfile="$(find "$prefix" -name libqxuf.pc)"
[ -n "$pcfile" ] || fail "no libqxuf.pc under $prefix"
libdir="$(dirname "$(dirname "$pcfile")")"
export PKG_CONFIG_PATH="$(dirname "$pcfile")"
export PKG_CONFIG_LIBDIR="$PKG_CONFIG_PATH"
[ "$(pkg-config --variable=libdir libqxuf)" = "$libdir" ] || fail "libqxuf.pc names libdir $(pkg-config --variable=libdir libqxuf), not $libdir"

# Every public header is installed, flat under <prefix>/include.
for header in "$here"/../../include/*.h; do
  cmp -s "$header" "$prefix/include/$(basename "$header")" || fail "$(basename "$header") not installed as it is"
done

# The development link names the runtime one, which names the real file.
[ "$(readlink "$libdir/libqxuf.so")" = libqxuf.so.1 ] || fail "libqxuf.so does not link to libqxuf.so.1"
[ "$(readlink "$libdir/libqxuf.so.1")" = libqxuf.so.1.0.0 ] || fail "libqxuf.so.1 does not link to libqxuf.so.1.0.0"
[ -f "$libdir/libqxuf.so.1.0.0" ] && [ ! -L "$libdir/libqxuf.so.1.0.0" ] || fail "libqxuf.so.1.0.0 is not a file"
soname="$(readelf -d "$libdir/libqxuf.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = libqxuf.so.1 ] || fail "SONAME is '$soname', not libqxuf.so.1"

# shellcheck disable=SC2046  # pkg-config's flags are words
cc -std=c99 -pedantic-errors -Wall -Wextra -Werror -o "$work/install_check" "$here/install_check.c" \
  $(pkg-config --cflags --libs libqxuf) || fail "install_check.c does not build against the install"
needed="$(readelf -d "$work/install_check" | sed -n 's/.*(NEEDED).*\[\(libqxuf[^]]*\)\]/\1/p')"
[ "$needed" = libqxuf.so.1 ] || fail "the program needs '$needed', not libqxuf.so.1"
LD_LIBRARY_PATH="$libdir" "$work/install_check" || fail "install_check failed against the install"
echo "install_check: $libdir/libqxuf.so.1.0.0 installed and used"
