#!/usr/bin/env bash
# CI stage: builds the Debian package (cpack -G DEB in build-pkg), installs it,
# checks that /usr/bin/vx round-trips a file and that `man vx` finds the manual
# page, and removes the package again so the machine is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

export DEBIAN_FRONTEND=noninteractive
need="cmake g++ make libxxhash-dev dpkg-dev man-db groff-base"
missing=""
for p in $need; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
  echo "--- installing:$missing"
  apt-get update -qq
  apt-get install -y -qq $missing
fi

vx_installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' vx 2>/dev/null)" = installed ]; }

# Never replace a vx that this stage did not install.
if vx_installed; then
  echo "package.sh: a vx package is installed already; remove it first (dpkg -r vx)" >&2
  exit 1
fi
if [ -e /usr/bin/vx ]; then
  echo "package.sh: /usr/bin/vx exists and belongs to no vx package; not overwriting it" >&2
  exit 1
fi

echo "=== manual page"
warnings=$(groff -man -ww -z doc/vx.1 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  echo "package.sh: groff warnings in doc/vx.1" >&2
  exit 1
fi

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

echo "=== package build in build-pkg"
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVX_TESTS=OFF -DVX_WERROR=ON >/dev/null
cmake --build build-pkg -j"$jobs"
rm -f build-pkg/vx_*.deb
(cd build-pkg && cpack -G DEB)
debs=(build-pkg/vx_*.deb)
if [ "${#debs[@]}" != 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: expected one vx_*.deb in build-pkg" >&2
  exit 1
fi
deb=$root/${debs[0]}
dpkg-deb -I "$deb" control
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/vx ./usr/share/man/man1/vx.1.gz; do
  grep -q " $f\$" <<<"$contents" || {
    echo "$contents"
    echo "package.sh: $f is not in the package" >&2
    exit 1
  }
done
[ "$(dpkg-deb -f "$deb" Package)" = vx ] && [ "$(dpkg-deb -f "$deb" Section)" = utils ] &&
  [ -n "$(dpkg-deb -f "$deb" Depends)" ] || {
  echo "package.sh: unexpected control fields" >&2
  exit 1
}

work=$(mktemp -d /tmp/vx-package.XXXXXX)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    echo "=== removing the package"
    dpkg -r vx >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "=== installing $(basename "$deb")"
dpkg -i "$deb"
installed=1

[ -x /usr/bin/vx ] || {
  echo "package.sh: /usr/bin/vx missing after installation" >&2
  exit 1
}
page=$(man -w vx)
echo "    man -w vx: $page"
[ "$page" = /usr/share/man/man1/vx.1.gz ] || {
  echo "package.sh: man finds $page instead of the installed page" >&2
  exit 1
}
man vx 2>&1 | grep -q "FILE FORMAT" || {
  echo "package.sh: man vx does not show the page" >&2
  exit 1
}

cd "$work"
head -c 250000 /dev/urandom >data.bin
/usr/bin/vx -c data.bin >/dev/null
/usr/bin/vx -d data_bin.vx back.bin >/dev/null
cmp data.bin back.bin
if [ -x "$root/build/src/vx" ]; then
  "$root/build/src/vx" -c data.bin build.vx >/dev/null
  cmp data_bin.vx build.vx
fi
echo "    /usr/bin/vx round trip: ok"

cd "$root"
dpkg -r vx >/dev/null
installed=0
if vx_installed || [ -e /usr/bin/vx ] || [ -e /usr/share/man/man1/vx.1.gz ]; then
  echo "package.sh: the package was not removed cleanly" >&2
  exit 1
fi
echo "=== package.sh passed"
