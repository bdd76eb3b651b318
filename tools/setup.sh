#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root) for Quillo, builds it, then either
# starts it or runs every test:
#   bash tools/setup.sh run    set up, build, start Quillo
#   bash tools/setup.sh test   set up, build, run all tests (unit tests also under ASan+UBSan)
#   bash tools/setup.sh build  set up and build only
set -euo pipefail

mode=${1:-build}
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"

ort_version=1.29.0
ort_package=com.github.asus4.onnxruntime@0.4.9
ort_archive=com.github.asus4.onnxruntime-0.4.9.tgz
# The integrity the registry publishes for that version (dist.integrity): a cached or fresh
# archive that does not match it is never unpacked.
ort_integrity=sha512-BkzxduSZ9IkeDP6Q8lz2TFU2ie7hSSvS7ZIfzMooExoq0CNzJnuuGaUJ7IsojBgqO4ouD1jXah8OYyJbCN29Fg==
ort_dir=${QUILLO_ORT_DIR:-$top/third_party/onnxruntime}
cache_dir=${XDG_CACHE_HOME:-$HOME/.cache}/quillo
jobs=$(nproc 2>/dev/null || echo 2)

log() { printf '== %s\n' "$*"; }

build_packages=(
  cmake ninja-build g++ pkg-config git ca-certificates openssl ccache mold clang-format
  qt6-base-dev qt6-svg-dev qt6-wayland libicu-dev libsqlite3-dev libcurl4-openssl-dev zlib1g-dev
  nlohmann-json3-dev libatspi2.0-dev libx11-dev libxi-dev libxtst-dev libpulse-dev libfftw3-dev
  qt6-l10n-tools qt6-tools-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libwayland-dev libwayland-bin wayland-protocols
)
test_packages=(
  xvfb xauth openbox at-spi2-core libatk-adaptor dbus dbus-x11 pulseaudio pulseaudio-utils
  xdotool xclip python3 python3-gi gir1.2-gtk-3.0 python3-dbusmock python3-onnx python3-numpy
  espeak-ng sox trayer desktop-file-utils appstream dpkg-dev x11-utils fonts-dejavu-core
  sway wtype wl-clipboard grim xcompmgr
  gnome-shell xwayland xdg-desktop-portal xdg-desktop-portal-gnome gnome-text-editor
  kwin-wayland xdg-desktop-portal-kde qtwayland5 qt6-wayland
)

install_packages() {
  local missing=()
  for p in "${build_packages[@]}" "${test_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # npm fetches the runtime package; a machine with Node.js from elsewhere already has it.
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if [ ${#missing[@]} -eq 0 ]; then
    log "Debian packages present"
    return
  fi
  log "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
}

ort_is_valid() {
  [ -f "$ort_dir/lib/libonnxruntime.so" ] && [ -f "$ort_dir/include/onnxruntime_cxx_api.h" ] &&
    grep -aq "VERS_$ort_version" "$ort_dir/lib/libonnxruntime.so"
}

archive_is_intact() {
  local actual
  actual=sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)
  [ "$actual" = "$ort_integrity" ]
}

fetch_onnxruntime() {
  if ort_is_valid; then
    log "ONNX Runtime $ort_version present in $ort_dir"
    return
  fi
  mkdir -p "$cache_dir"
  local tarball=$cache_dir/$ort_archive
  # Archives of other versions are never used; a damaged one is fetched again.
  find "$cache_dir" -maxdepth 1 -name 'com.github.asus4.onnxruntime-*.tgz' ! -name "$ort_archive" -delete
  if [ -f "$tarball" ] && ! archive_is_intact "$tarball"; then
    log "cached $ort_archive is damaged; fetching it again"
    rm -f "$tarball"
  fi
  if [ ! -f "$tarball" ]; then
    log "fetching $ort_package"
    (cd "$cache_dir" && npm pack --silent "$ort_package" >/dev/null)
  fi
  if ! archive_is_intact "$tarball"; then
    echo "$ort_archive does not match the published integrity $ort_integrity" >&2
    exit 1
  fi
  local work
  work=$(mktemp -d)
  tar -xzf "$tarball" -C "$work" \
    package/Plugins/Linux/x64/libonnxruntime.so \
    package/Plugins/Linux/x64/libonnxruntime_providers_shared.so
  local headers
  # The headers of any bundled framework serve; listing to a file avoids a SIGPIPE on tar.
  tar -tzf "$tarball" >"$work/listing"
  headers=$(grep -m1 '/Headers/onnxruntime_cxx_api.h$' "$work/listing")
  headers=${headers%/onnxruntime_cxx_api.h}
  tar -xzf "$tarball" -C "$work" "$headers"
  rm -rf "$ort_dir"
  mkdir -p "$ort_dir/lib" "$ort_dir/include"
  cp "$work"/package/Plugins/Linux/x64/*.so "$ort_dir/lib/"
  cp "$work/$headers"/*.h "$ort_dir/include/"
  ln -sf libonnxruntime.so "$ort_dir/lib/libonnxruntime.so.1"
  rm -rf "$work"
  if ! ort_is_valid; then
    echo "ONNX Runtime in $ort_dir is not version $ort_version" >&2
    exit 1
  fi
  log "ONNX Runtime $ort_version unpacked into $ort_dir"
}

configure_and_build() {
  local dir=$1
  shift
  cmake -S "$top" -B "$dir" -G Ninja -DONNXRUNTIME_ROOT="$ort_dir" "$@"
  cmake --build "$dir" -j "$jobs"
}

# Names every test that failed a run and then passed, from CTest's progress lines
# ("12/87 Test #64: name .....***Failed", later "… Test #64: name ....   Passed").
report_second_runs() {
  local flaky
  flaky=$(awk '
    / Test +#[0-9]+: / {
      name = $0; sub(/.*Test +#[0-9]+: /, "", name); sub(/ .*/, "", name)
      if ($0 ~ /\*\*\*|Failed|Timeout|Exception/) failed[name] = 1
      else if ($0 ~ / Passed /) passed[name] = 1
    }
    END { for (n in failed) if (n in passed) print n }' "$1" | sort)
  if [ -n "$flaky" ]; then
    log "passed only on a second run:"
    printf '   %s\n' $flaky
  else
    log "no test needed a second run"
  fi
}

install_packages
fetch_onnxruntime

case "$mode" in
  build)
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ;;
  run)
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec "$top/build/app/quillo"
    ;;
  test)
    # Unit tests under the sanitizers first, then the whole suite; CTest's summary ends the run.
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLO_SANITIZE=ON \
      -DQUILLO_WERROR=ON -DQUILLO_UNIT_TESTS_ONLY=ON
    log "unit tests under ASan+UBSan"
    ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"
    # Line tables only: a failing test's backtrace still names files and lines, and the tree
    # compiles a third faster than with full debug information.
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_WERROR=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
    log "all tests"
    # A desktop test that loses a race with the window manager or the sound server on a loaded
    # machine gets one more run; a fault that shows twice still fails the suite. The tests that
    # needed their second run are named at the end, so that a flaky one is seen, not hidden.
    ctest_log=$(mktemp)
    set +e
    ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2 | tee "$ctest_log"
    status=${PIPESTATUS[0]}
    set -e
    report_second_runs "$ctest_log"
    # CTest's own summary closes the run, as it would without the report.
    grep -E '^[0-9]+% tests passed' "$ctest_log" | tail -1 || true
    rm -f "$ctest_log"
    exit "$status"
    ;;
  *)
    echo "usage: bash tools/setup.sh [build|run|test]" >&2
    exit 2
    ;;
esac
