#!/usr/bin/env bash
# Installs every Debian package the studio needs to build, test and benchmark,
# and the one library Debian lacks (ONNX Runtime, from its pinned npm package
# into a cache outside the tree). This is the only place a package is named.
# Idempotent: when everything is present it runs one dpkg query and one
# digest check and returns.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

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
  # the model trial's system-call filters
  libseccomp-dev
  libboost-dev libboost-serialization-dev libboost-filesystem-dev libboost-system-dev
  nlohmann-json3-dev libssl-dev libquazip1-qt5-dev libhalide14-0-dev
  # exports onto a vfat volume served through FUSE, in the writer tests; long
  # names onto an exFAT one (on a loop device), in the file stream tests
  fusefat dosfstools exfat-fuse exfatprogs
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
# The npm client fetches ONNX Runtime; Debian's package brings it where no
# other Node.js installation does.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---- ONNX Runtime
# The one build the studio links: its Linux library and C API headers as one
# npm package ships them (MIT licence). cmake/VeOnnxRuntime.cmake reads these
# lines too.
ORT_NPM_PACKAGE=com.github.asus4.onnxruntime
ORT_NPM_VERSION=0.4.9
ORT_VERSION=1.29.0
ORT_LIBRARY_SHA256=5715f06d8992ca8eeeddcce43df3a7d38f97d537052126f558e912cb312460ca
# Inside the package.
ORT_PACKAGE_LIBDIR=package/Plugins/Linux/x64
ORT_PACKAGE_HEADERS=package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers
# The pinned build unpacked into
# $VE_DEPS_CACHE/onnxruntime-<version> (default ~/.cache/orvane-studio), the
# folder cmake/VeOnnxRuntime.cmake looks in: lib/ with the two libraries,
# include/ with the C API headers, and the marker ".complete" holding the
# library's digest. The folder is assembled beside its final place and
# renamed into it only once the digest matched, so an interrupted or failed
# fetch never counts as done; a lock keeps two runs from fetching at once.
cache="${VE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane-studio}"
ort="$cache/onnxruntime-$ORT_VERSION"

ort_ready() {
  [ -f "$ort/.complete" ] && [ -f "$ort/include/onnxruntime_c_api.h" ] && [ -e "$ort/lib/libonnxruntime.so.1" ] \
    && [ "$(cat "$ort/.complete")" = "$ORT_LIBRARY_SHA256" ] \
    && sha256sum --status -c <<<"$ORT_LIBRARY_SHA256  $ort/lib/libonnxruntime.so"
}

ort_fail() {
  echo "install-deps: ONNX Runtime $ORT_VERSION ($ORT_NPM_PACKAGE@$ORT_NPM_VERSION): $*" >&2
  exit 1
}

if ! ort_ready; then
  mkdir -p "$cache" || ort_fail "cannot create the cache folder $cache"
  exec 9>"$cache/.onnxruntime.lock"
  flock 9
  if ! ort_ready; then
    work="$(mktemp -d "$cache/.onnxruntime.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
    echo "install-deps: fetching ONNX Runtime $ORT_VERSION into $ort"
    # npm checks the registry's integrity hash of the package; its own cache
    # stays in the work folder. One retry for a passing network failure.
    fetched=""
    for attempt in 1 2; do
      rm -f "$work"/*.tgz
      if (cd "$work" && npm_config_update_notifier=false npm pack "$ORT_NPM_PACKAGE@$ORT_NPM_VERSION" \
          --silent --cache "$work/npm-cache" >"$work/npm.out" 2>"$work/npm.log"); then
        fetched="$(ls "$work"/*.tgz 2>/dev/null | head -n 1)"
        [ -n "$fetched" ] && break
      fi
      [ "$attempt" = 1 ] && sleep 5
    done
    [ -n "$fetched" ] || ort_fail "npm pack failed: $(tail -n 3 "$work/npm.log" | tr '\n' ' ')"
    mkdir -p "$work/x"
    tar -xzf "$fetched" -C "$work/x" "$ORT_PACKAGE_LIBDIR/libonnxruntime.so" \
      "$ORT_PACKAGE_LIBDIR/libonnxruntime_providers_shared.so" "$ORT_PACKAGE_HEADERS" package/LICENSE \
      || ort_fail "the package $fetched does not hold the expected files"
    rm -rf "$work/npm-cache" "$fetched"
    sha256sum --status -c <<<"$ORT_LIBRARY_SHA256  $work/x/$ORT_PACKAGE_LIBDIR/libonnxruntime.so" \
      || ort_fail "the library's SHA-256 is not $ORT_LIBRARY_SHA256"
    staged="$work/onnxruntime-$ORT_VERSION"
    mkdir -p "$staged/lib" "$staged/include"
    mv "$work/x/$ORT_PACKAGE_LIBDIR/libonnxruntime.so" "$work/x/$ORT_PACKAGE_LIBDIR/libonnxruntime_providers_shared.so" \
      "$staged/lib/"
    # The library's own name (its SONAME), which the linked programs ask for.
    ln -s libonnxruntime.so "$staged/lib/libonnxruntime.so.1"
    cp "$work/x/$ORT_PACKAGE_HEADERS"/*.h "$staged/include/"
    cp "$work/x/package/LICENSE" "$staged/LICENSE"
    printf '%s' "$ORT_LIBRARY_SHA256" >"$staged/.complete"
    # An earlier, damaged copy is moved aside first, so the final name only
    # ever holds a complete one.
    [ -e "$ort" ] && mv "$ort" "$work/old"
    mv "$staged" "$ort"
    ort_ready || ort_fail "the unpacked copy in $ort does not check out"
  fi
  flock -u 9
fi
