#!/usr/bin/env bash
# Installs the Debian packages a job needs; only what is missing is installed
# (as root, or through sudo).
#   install-deps.sh main   the main job (scripts/run.sh): compiler, cmake, the
#                          arm-none-eabi toolchain and newlib, libunicorn
#   install-deps.sh all    everything the builds and tests need (the default;
#                          adds the arm64 and armel dpkg architectures)
set -euo pipefail

set_name=${1:-all}
main_packages=(
  cmake g++ make pkg-config
  libunicorn-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi
)
test_packages=(
  libgtest-dev
  clang-tidy clang-format
  libbcm2835-dev
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
  libbcm2835-dev:arm64
  qemu-user
  g++-arm-linux-gnueabi
  dpkg-dev lintian systemd
  sigrok-cli
  jq
  gdb-multiarch
)
# The Pi cross builds link libbcm2835 for arm64 (installed) and armel (fetched
# with apt-get download into the pi-armv6 build tree).
test_arches=(arm64 armel)

case "$set_name" in
  main) packages=("${main_packages[@]}"); foreign_arches=() ;;
  all) packages=("${main_packages[@]}" "${test_packages[@]}"); foreign_arches=("${test_arches[@]}") ;;
  *) echo "usage: $0 [main|all]" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

have_arch() { dpkg --print-foreign-architectures | grep -qx "$1"; }
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for a in "${foreign_arches[@]}"; do
  have_arch "$a" || as_root dpkg --add-architecture "$a"
done
# The ARMv6 build fetches libbcm2835-dev:armel itself (apt-get download), since
# it cannot be installed beside the arm64 and armhf packages: apt must know it.
armel_known() { [ "$set_name" != all ] || apt-cache show libbcm2835-dev:armel >/dev/null 2>&1; }
if [ ${#missing[@]} -eq 0 ]; then
  armel_known || as_root apt-get update -q
  exit 0
fi
echo "installing: ${missing[*]}"
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
