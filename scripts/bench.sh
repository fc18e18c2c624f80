#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them, or the ones named:
#   scripts/bench.sh [benchmark-executable-name ...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
build_dir="${BUILD_DIR:-build-bench}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# The benchmarks use the test fixtures' libraries and the studio's own: both
# are configured, and only the benchmarks (with what they need) are built.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVE_BUILD_BENCH=ON -DVE_BUILD_TESTS=ON
mapfile -t targets < <(ninja -C "$build_dir" -t targets all | sed -n 's/^\(bench_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(find "$build_dir/bench" -maxdepth 3 -type f -executable -name 'bench_*' -printf '%f\n' | sort)
fi
export LIBGL_ALWAYS_SOFTWARE=1
for n in "${names[@]}"; do
  exe=$(find "$build_dir/bench" -type f -executable -name "$n" | head -1)
  echo "=== $n"
  xvfb-run -a "$exe"
done
