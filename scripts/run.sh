#!/usr/bin/env bash
# Installs what is missing, builds the studio and starts it on its start page.
#   scripts/run.sh
# BUILD_DIR (default: build) and JOBS (default: all cores) may be set. Without
# a display (no DISPLAY), the studio runs on a virtual X server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$jobs" --target OrvaneStudio

studio="$build_dir/bin/OrvaneStudio"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run.sh: no display; starting the studio on a virtual X server" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" "$studio" "$@"
fi
exec "$studio" "$@"
