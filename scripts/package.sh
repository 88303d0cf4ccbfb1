#!/usr/bin/env bash
# Builds the Debian packages of Vantrel and checks them with lintian (run as root on Debian 12):
#
#   bash scripts/package.sh [OUTPUT_DIR]      default OUTPUT_DIR: ../vantrel-packages
#
# Installs what the build needs: the packaging tools, then the Build-Depends of debian/control
# and nothing else, through a dependency package that mk-build-deps makes from the control file
# (vantrel-build-deps, left installed to hold them). CI runs this before anything else is
# installed, so a build dependency missing from debian/control stops the build here.
# Builds from a copy of the source in OUTPUT_DIR/build, so that the checkout stays clean, and
# leaves vantrel_*.deb, vantrel-cli_*.deb, libvantrel-dl2_*.deb and libvantrel-dl-dev_*.deb in
# OUTPUT_DIR. Fails when lintian reports an error; its warnings are shown.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$src/../vantrel-packages}")
case "$out/" in
  "$src"/*) echo "package.sh: $out lies inside the source tree; name a folder outside it" >&2; exit 2 ;;
esac

export DEBIAN_FRONTEND=noninteractive
tools=(debhelper devscripts dpkg-dev equivs fakeroot lintian)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Build-Depends straight from debian/control, without recommends: only what it names.
if ! (cd "$src" && dpkg-checkbuilddeps >/dev/null 2>&1); then
  apt-get update -qq
  deps=$(mktemp -d /tmp/vantrel-build-deps.XXXXXX)
  (cd "$deps" && mk-build-deps --install --remove \
     --tool 'apt-get -y -qq --no-install-recommends' "$src/debian/control" >/dev/null)
  rm -rf "$deps"
fi
(cd "$src" && dpkg-checkbuilddeps)

# One version for CMake and the package.
cmake_version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
deb_version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
if [ "$cmake_version" != "$deb_version" ]; then
  echo "package.sh: CMakeLists.txt says $cmake_version, debian/changelog $deb_version" >&2
  exit 1
fi

work="$out/build"
tree="$work/vantrel-$deb_version"
rm -rf "$work"
mkdir -p "$tree"
tar -C "$src" --exclude-vcs --exclude='./build*' --exclude='./obj-*' \
    --exclude='./debian/.debhelper' --exclude='./debian/tmp' -cf - . | tar -C "$tree" -xf -

# A compiler cache, where there is one, makes the second build a matter of seconds.
if command -v ccache >/dev/null; then
  export VANTREL_CMAKE_OPTIONS="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
fi
jobs=$(nproc)
export DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}"
(cd "$tree" && dpkg-buildpackage -us -uc -b)

rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out"/
rm -rf "$work"

echo "== lintian"
# --fail-on error: warnings are listed, errors fail the build.
lintian --fail-on error --display-info "$out"/vantrel_"$deb_version"_*.changes
echo "== packages in $out"
ls -l "$out"/*.deb
