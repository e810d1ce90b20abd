#!/usr/bin/env bash
# Installs the Debian packages Quiverbook needs (only those missing), configures once into
# build/ and builds what changed. Usage: scripts/bootstrap.sh [build-dir] [extra cmake args...]
#        scripts/bootstrap.sh --packages-only   (install what is missing, build nothing)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  zlib1g-dev libpng-dev libjpeg-dev
  libgtest-dev libgmock-dev libbenchmark-dev libstb-dev
  qt6-base-dev libgl-dev libx11-dev libxrandr-dev libxcursor-dev libxfixes-dev
  libdeflate-dev libwebp-dev webp libtiff-dev libtiff-tools giflib-tools libgif-dev
  gifsicle netpbm libimage-exiftool-perl exiv2
  xvfb xauth x11-apps openbox python3 python3-pil imagemagick
  desktop-file-utils appstream dpkg-dev lintian debootstrap
  libvips-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ "${1:-}" == "--packages-only" ]]; then exit 0; fi

build_dir="${1:-build}"
shift || true
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$build_dir" --parallel "$(nproc)"
