#!/usr/bin/env bash
# Installs the Debian packages a job needs; only what is missing is installed
# (as root, or through sudo).
#   install-deps.sh main   the main job (scripts/run.sh): compiler, cmake, the
#                          arm-none-eabi toolchain and newlib, libunicorn
#   install-deps.sh flash  the tools that put the image on a Nucleo-F103RB and
#                          read its console: openocd, st-flash, picocom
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
  python3 python3-prometheus-client
  sigrok-cli
  jq
  gdb-multiarch
  qemu-system-arm
  libpaho-mqtt-dev libssl-dev
  mosquitto mosquitto-clients openssl nlohmann-json3-dev
  stress-ng  # scripts/stress-timing-tests.sh
)
flash_packages=(openocd stlink-tools picocom)
# The Pi cross builds link libbcm2835 for arm64 (installed) and armel, and
# libpaho-mqtt-dev and libssl-dev of both (unpacked below, where their
# configures look for them).
test_arches=(arm64 armel)
armel_root=/opt/quillon/libbcm2835-dev-armel
mqtt_root=/opt/quillon/mqtt

case "$set_name" in
  main) packages=("${main_packages[@]}"); foreign_arches=() ;;
  flash) packages=("${flash_packages[@]}"); foreign_arches=() ;;
  all) packages=("${main_packages[@]}" "${test_packages[@]}" "${flash_packages[@]}"); foreign_arches=("${test_arches[@]}") ;;
  *) echo "usage: $0 [main|flash|all]" >&2; exit 2 ;;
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
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Libraries of another architecture that cannot be installed beside this
# system's are unpacked into folders of their own, where the Pi cross
# configures find them (they download nothing themselves):
# - libbcm2835-dev:armel differs from the arm64 and armhf packages in a shared
#   documentation file;
# - libpaho-mqtt-dev and libssl-dev of arm64 would pull the foreign C library
#   into the system, and the armel ones cannot be installed at all.
# unpack <folder> <file that shows it is done> <package...>
unpack() {
  local root=$1 done_file=$2 download
  shift 2
  [ ! -f "$root/$done_file" ] || return 0
  apt-cache show "$1" >/dev/null 2>&1 || as_root apt-get update -q
  download=$(mktemp -d)
  chmod 755 "$download"  # apt fetches as its own user
  (cd "$download" && apt-get download -q "$@")
  as_root mkdir -p "$root"
  for deb in "$download"/*.deb; do as_root dpkg-deb -x "$deb" "$root"; done
  rm -rf "$download"
  echo "unpacked $* into $root"
}
if [ "$set_name" = all ]; then
  unpack "$armel_root" usr/lib/arm-linux-gnueabi/libbcm2835.a libbcm2835-dev:armel
  for arch in arm64 armel; do
    multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    unpack "$mqtt_root-$arch" "usr/lib/$multiarch/libpaho-mqtt3cs.a" libpaho-mqtt-dev:"$arch" libssl-dev:"$arch"
  done
fi
