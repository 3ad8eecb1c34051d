#!/usr/bin/env bash
# CI stage: builds vx alone by the README's first command in a tree where no
# GoogleTest can be found, and installs that build by the first line of the
# README's Installing section (into a staging directory); builds the Debian package (cpack -G DEB in build-pkg)
# and checks it with lintian, which must find nothing; checks that one version
# stands everywhere; installs it, checks that /usr/bin/vx round-trips a file, that
# `man vx` finds the manual page and that bash completes its options and images;
# and removes the package again so the machine is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

export DEBIAN_FRONTEND=noninteractive
need="cmake g++ make libxxhash-dev dpkg-dev man-db groff-base lintian util-linux"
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

# The README's first command, as written there, in a copy of the tree, with the
# GoogleTest of this machine out of sight (a mount namespace of its own).
echo "=== the README's first command without GoogleTest"
first=$(awk '/^<!-- script: build-vx -->$/{f=1;next} f&&/^```$/{if(n++)exit;next} f' README.md)
[ -n "$first" ] || {
  echo "package.sh: no command behind <!-- script: build-vx --> in README.md" >&2
  exit 1
}
echo "    $first"
copy=$(mktemp -d /tmp/vx-first.XXXXXX)
git ls-files -z | xargs -0 tar cf - | tar xf - -C "$copy"
hide=""
for d in /usr/include/gtest /usr/include/gmock /usr/lib/x86_64-linux-gnu/cmake/GTest /usr/src/googletest; do
  [ -e "$d" ] && hide="$hide mount -t tmpfs tmpfs $d &&"
done
hide="$hide [ ! -e /usr/include/gtest/gtest.h ] &&"
run_first() {
  if unshare -m sh -c "$hide true" 2>/dev/null; then
    unshare -m sh -c "$hide $first"
  else
    echo "    (no mount namespace here: GoogleTest stays in sight)"
    sh -c "$first"
  fi
}
(cd "$copy" && run_first >"$copy.log" 2>&1) || {
  tail -30 "$copy.log"
  echo "package.sh: the README's first command failed without GoogleTest" >&2
  exit 1
}
[ -x "$copy/build-vx/src/vx" ] && (cd "$copy" && ./build-vx/src/vx -c README.md >/dev/null) &&
  [ -s "$copy/README_md.vx" ] || {
  echo "package.sh: the README's first command built no vx that protects README.md" >&2
  exit 1
}
# The first line of Installing, as written, after the quick start's build folder;
# DESTDIR keeps this machine as it was.
install_line=$(awk '/^## Installing$/{f=1;next} f&&/^```$/{if(n++)exit;next} f&&n{print;exit}' README.md)
echo "    $install_line"
case $install_line in
  "cmake --install build-vx"*) ;;
  *)
    echo "package.sh: the first line of Installing is not the install of the quick start's build: $install_line" >&2
    exit 1
    ;;
esac
(cd "$copy" && DESTDIR="$copy/staged" sh -c "$install_line" >"$copy.log" 2>&1) || {
  tail -30 "$copy.log"
  echo "package.sh: the README's install line failed" >&2
  exit 1
}
for f in bin/vx share/man/man1/vx.1.gz share/bash-completion/completions/vx; do
  [ -e "$copy/staged/usr/local/$f" ] || {
    echo "package.sh: the README's install line put no /usr/local/$f in place" >&2
    exit 1
  }
done
rm -rf "$copy" "$copy.log"

echo "=== package build in build-pkg"
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVX_TESTS=OFF -DVX_WERROR=ON \
  -DVX_HARDEN=ON >/dev/null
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
for f in ./usr/bin/vx ./usr/share/man/man1/vx.1.gz ./usr/share/doc/vx/copyright ./usr/share/doc/vx/changelog.gz \
  ./usr/share/bash-completion/completions/vx; do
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

echo "=== lintian"
# Every tag counts, down to the pedantic ones; only the note that it runs as root
# is no finding about the package.
tags=$(lintian --info --display-experimental --pedantic --tag-display-limit 0 "$deb" 2>&1 |
  grep -v '^running with root privileges is not recommended!$' || true)
if [ -n "$tags" ]; then
  echo "$tags"
  echo "package.sh: lintian finds fault with the package" >&2
  exit 1
fi
echo "    lintian: nothing to report"

# One version: the package's, the usage text's, the manual page's, the changelog's.
version=$(dpkg-deb -f "$deb" Version)
usage=$( (build-pkg/src/vx || true) | sed -n 's/.* ver \([0-9.]*\)\.$/\1/p')
page=$(sed -n 's/^\.TH VX 1 "[^"]*" "vx \([^"]*\)".*/\1/p' doc/vx.1)
log=$(sed -n '1s/^vx (\([^)]*\)).*/\1/p' doc/changelog)
echo "    version: package $version, usage $usage, manual page $page, changelog $log"
[ "$version" = "$usage" ] && [ "$version" = "$page" ] && [ "$version" = "$log" ] || {
  echo "package.sh: the versions differ" >&2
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
# Bash completes the options, and images where an image is read.
mkdir "$work/comp" && touch "$work/comp/a.vx" "$work/comp/b.txt"
completed=$(cd "$work/comp" && bash -c 'source /usr/share/bash-completion/completions/vx
  for line in "vx " "vx -t " "vx -c "; do
    read -r -a COMP_WORDS <<<"$line"; COMP_WORDS+=(""); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _vx; echo "${COMPREPLY[*]}"
  done')
echo "    bash completion: $(tr '\n' '|' <<<"$completed")"
[ "$completed" = "$(printf '%s\n' '-c -d -t -r' 'a.vx' 'a.vx b.txt')" ] || {
  echo "package.sh: bash completes vx otherwise" >&2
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
