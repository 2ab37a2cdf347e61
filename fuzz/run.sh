#!/bin/sh
# Fuzzes the result file readers for the given seconds (default 60).
#   ./fuzz/run.sh [seconds] [more libFuzzer options]
# Builds into build-fuzz with clang, makes the seed corpus and runs fuzz_resultfile with
# several jobs; the growing corpus stays in build-fuzz/corpus, findings land in
# build-fuzz/findings. Replay one with: build-fuzz/fuzz_resultfile FILE
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift

probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends clang libclang-rt-dev
fi
rm -rf "$probe"
./scripts/install-deps.sh

CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$(nproc)"

rm -rf build-fuzz/tmp
mkdir -p build-fuzz/corpus build-fuzz/seeds build-fuzz/findings build-fuzz/tmp
build-fuzz/fuzz_seeds build-fuzz/seeds
jobs=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
# Each input is written to disk several times, so keep inputs small; an input that takes more
# than 10 s or 2 GiB is a finding. The run goes on after a finding and keeps them all.
TMPDIR="$PWD/build-fuzz/tmp" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
build-fuzz/fuzz_resultfile build-fuzz/corpus build-fuzz/seeds \
    -max_total_time="$seconds" -fork="$jobs" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
    -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -dict=fuzz/resultfile.dict -artifact_prefix=build-fuzz/findings/ -print_final_stats=1 "$@"
rm -rf build-fuzz/tmp
