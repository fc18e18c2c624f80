#!/usr/bin/env bash
# Installs what is missing, builds the studio and runs every test.
#   scripts/test.sh [ctest arguments...]     e.g. scripts/test.sh -L unit
# BUILD_DIR (default: build), JOBS (compile jobs, default: all cores) and
# TEST_JOBS (tests at once, default: one more than JOBS) may be set.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
# Some tests spend much of their time waiting (on a child process, a held
# save, a timer past the studio's own waits): one more test than there are
# cores keeps the cores busy meanwhile.
test_jobs="${TEST_JOBS:-$((jobs + 1))}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVE_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"

# OpenGL and widget tests need a display: run the whole suite under a virtual
# X server with Mesa's software renderer.
export LIBGL_ALWAYS_SOFTWARE=1
export QT_QPA_PLATFORM=xcb
# With a test running for every core and one more, the software renderer's
# rasterizer threads find no idle core: they only take turns with the other
# tests, and the hand-over between them costs about a tenth more processor
# time (the minute-long estimate table on two cores: 360 CPU-s with them,
# 326 without). It draws on each test's own thread instead.
if [ "$test_jobs" -gt "$(nproc)" ]; then
  export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
fi
cd "$build_dir"
xvfb-run -a -s "-screen 0 1920x1080x24 +extension GLX" \
  ctest --output-on-failure --timeout 600 -j "$test_jobs" "$@"
