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
# The Debian multiarch names of those architectures (dpkg-architecture
# -qDEB_HOST_MULTIARCH, known before dpkg-dev is installed).
declare -A multiarch_of=([arm64]=aarch64-linux-gnu [armel]=arm-linux-gnueabi)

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

# Libraries of another architecture that cannot be installed beside this
# system's are unpacked into folders of their own, where the Pi cross
# configures find them (they download nothing themselves):
# - libbcm2835-dev:armel differs from the arm64 and armhf packages in a shared
#   documentation file;
# - libpaho-mqtt-dev and libssl-dev of arm64 would pull the foreign C library
#   into the system, and the armel ones cannot be installed at all.
# Each entry: <folder> <file that shows it is done> <package...>; the ones not
# done yet are downloaded in one go, beside the install.
unpacks=()
if [ "$set_name" = all ]; then
  unpacks+=("$armel_root usr/lib/arm-linux-gnueabi/libbcm2835.a libbcm2835-dev:armel")
  for arch in arm64 armel; do
    multiarch=${multiarch_of[$arch]}
    unpacks+=("$mqtt_root-$arch usr/lib/$multiarch/libpaho-mqtt3cs.a libpaho-mqtt-dev:$arch libssl-dev:$arch")
  done
fi
to_unpack=()
to_download=()
for entry in "${unpacks[@]}"; do
  read -r root done_file names <<<"$entry"
  [ ! -f "$root/$done_file" ] || continue
  to_unpack+=("$entry")
  read -r -a listed <<<"$names"
  to_download+=("${listed[@]}")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root apt-get update -q
elif [ ${#to_download[@]} -gt 0 ] && ! apt-cache show "${to_download[0]}" >/dev/null 2>&1; then
  as_root apt-get update -q
fi
download=
if [ ${#to_download[@]} -gt 0 ]; then
  download=$(mktemp -d)
  chmod 755 "$download"  # apt fetches as its own user
  (cd "$download" && apt-get download -q "${to_download[@]}") &
  download_pid=$!
fi
if [ ${#missing[@]} -gt 0 ]; then
  # On a CI machine, made for one run, the index of manual pages is not
  # rebuilt for every package installed (Debian's switch for automatic
  # builds); a machine of one's own keeps its setting.
  if [ "${CI:-}" = true ]; then
    echo "man-db man-db/auto-update boolean false" | as_root debconf-set-selections
    as_root rm -f /var/lib/man-db/auto-update
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ -n "$download" ]; then
  wait "$download_pid"
  for entry in "${to_unpack[@]}"; do
    read -r root done_file names <<<"$entry"
    as_root mkdir -p "$root"
    for name in $names; do
      for deb in "$download/${name%:*}_"*"_${name#*:}.deb"; do as_root dpkg-deb -x "$deb" "$root"; done
    done
    echo "unpacked $names into $root"
  done
  rm -rf "$download"
fi
