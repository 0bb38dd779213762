# Installs the Debian packages the build, the tests and the demo need, only when one is
# missing, so a second run is fast. Needs root (or sudo) when something must be installed.
# shellcheck shell=bash

# What configuring and building the programs takes, and what tests/sandbox uses (the demo
# needs no more).
NOX_BUILD_PACKAGES=(cmake make g++ pkg-config libwxgtk3.2-dev libssl-dev libgtest-dev libgmock-dev
                    libexpat1-dev libsystemd-dev iproute2 util-linux procps)
# What the tests, the fuzz targets and the benchmarks add: the Debian package test needs
# dpkg-dev and file (cpack), lintian, and mmdebstrap with systemd-nspawn to boot a container.
NOX_TEST_PACKAGES=(clang mandoc ninja-build strace libxml2-utils dpkg-dev file lintian
                   mmdebstrap systemd-container)
NOX_PACKAGES=("${NOX_BUILD_PACKAGES[@]}" "${NOX_TEST_PACKAGES[@]}")

# ensure_packages [PACKAGE...]: those given, or all of NOX_PACKAGES.
ensure_packages() {
  local missing=() p
  [ $# -gt 0 ] || set -- "${NOX_PACKAGES[@]}"
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_and_build BUILD_DIR [cmake args...] [-- TARGET...]: every target, or those after --.
configure_and_build() {
  local dir="$1"; shift
  local args=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = -- ]; then shift; targets=("$@"); break; fi
    args+=("$1"); shift
  done
  cmake -S "$NOX_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
  if [ ${#targets[@]} -gt 0 ]; then
    cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}"
  else
    cmake --build "$dir" -j"$(nproc)"
  fi
}
