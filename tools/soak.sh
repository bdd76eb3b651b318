#!/usr/bin/env bash
# A long run of one Quillo under Xvfb (bench/SoakRun.cpp): builds what it needs in the build
# tree, then runs the dictations and prints the table of resident memory, threads and open
# files. Not run in CI: 500 dictations take about three quarters of an hour on two cores.
#
#   tools/soak.sh [COUNT [EVERY]]      default 500 dictations, a sample every 50
#
# BUILD_DIR (default ./build) is configured first if it has never been; the results go to
# $BUILD_DIR/soak/ (outcomes.tsv, samples.tsv, quillo.log).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build}
count=${1:-500}
every=${2:-50}

if [[ ! -f $build_dir/build.ninja ]]; then
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        ${ONNXRUNTIME_ROOT:+-DONNXRUNTIME_ROOT=$ONNXRUNTIME_ROOT}
fi
cmake --build "$build_dir" --target soak_run quillo

# A folder of its own for the run's desktop, sound server and Quillo home: other programs'
# clean-ups of the shared temporary folder cannot reach it there.
mkdir -p "$build_dir/soak/tmp"
export TMPDIR=$build_dir/soak/tmp
exec "$build_dir/bench/soak_run" --count "$count" --every "$every" --out "$build_dir/soak"
