#!/usr/bin/env bash
# Installs the Debian packages the build, the simulators and the tests need.
# Only what is missing is installed; needs root or sudo for that.
set -euo pipefail

foreign_arches=(arm64 armhf)
packages=(
  cmake g++ make pkg-config
  libgtest-dev
  clang-tidy clang-format
  libbcm2835-dev
  libunicorn-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
  libbcm2835-dev:arm64 libbcm2835-dev:armhf
  qemu-user
  sigrok-cli
  gdb-multiarch
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

have_arch() { dpkg --print-foreign-architectures | grep -qx "$1"; }
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The Pi cross builds link the arm64 and armhf builds of libbcm2835.
for a in "${foreign_arches[@]}"; do
  have_arch "$a" || as_root dpkg --add-architecture "$a"
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
echo "installing: ${missing[*]}"
as_root apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
