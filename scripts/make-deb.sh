#!/usr/bin/env bash
# Builds quorvex_VERSION_amd64.deb into the project folder from the CMake install rules, in
# a build folder of its own: installed under /usr, with Debian's hardening flags, stripped,
# and with dependencies read off the binaries by dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DEB_BUILD:-build-deb}
bash scripts/install-deps.sh --deb
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUORVEX_PACKAGE=ON -DQUORVEX_WERROR=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_STRIP="$PWD/packaging/deb-strip.sh" \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)"
cmake --build "$build" -j "${PARALLEL:-$(nproc)}" --target quorvex quorvex-cli quorvex-worker quorvex_manuals quorvex_icons
rm -f "$build"/quorvex_*.deb
(cd "$build" && cpack -G DEB)
cp "$build"/quorvex_*.deb .
ls -l quorvex_*.deb
