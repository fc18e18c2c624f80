#!/usr/bin/env bash
# Installs every Debian package the studio needs to build, test and benchmark.
# This is the only place a package is named. Idempotent: when everything is
# present it only runs one dpkg query and returns.
set -euo pipefail

PACKAGES=(
  # toolchain and test harness
  build-essential cmake ninja-build ccache mold pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # profiling the benchmarks (perf record -g)
  linux-perf
  xvfb xauth libgl1-mesa-dri libgl-dev libegl-dev mesa-utils libx11-dev libxcb1-dev
  # a window manager for the widget tests that must hold with one as without
  openbox
  # Qt 5
  qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev qtmultimedia5-dev libqt5svg5-dev
  # vision and maths
  libopencv-dev libopencv-contrib-dev libeigen3-dev
  libceres-dev libgoogle-glog-dev libgflags-dev libopengv-dev libalglib-dev
  libtbb-dev libomp-dev
  # inference (CPU)
  libtorch-dev
  # video and audio
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libavfilter-dev libavdevice-dev libx264-dev libx265-dev ffmpeg
  # still images and metadata
  libheif-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libjxl-dev
  libopenexr-dev libexiv2-dev exiv2 zlib1g-dev libexpat1-dev
  libraw-dev libraw-bin libtiff-tools
  # data formats and support libraries
  libprotobuf-dev protobuf-compiler
  libboost-dev libboost-serialization-dev libboost-filesystem-dev libboost-system-dev
  nlohmann-json3-dev libssl-dev libquazip1-qt5-dev libhalide14-0-dev
  # widget kit: the fonts the style sheets name, Qt's own dialog translations
  fonts-noto-core fonts-noto-cjk qttranslations5-l10n
)

missing=()
# One query for all: dpkg-query prints one status line per package it knows,
# and nothing for one it has never seen, so test each name against its output.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null | awk '$2=="installed"{print $1}' | sed 's/:.*//' || true)
for p in "${PACKAGES[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
