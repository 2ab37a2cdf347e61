#!/bin/sh
# Installs what is missing, builds the program, writes the demo series and opens it.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
./build/tools/kv_demoseries build/demo
set -- build/demo/demo.temp build/demo/demo_korn_0.vtk "$@"
if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
    echo "No display: running under Xvfb."
    exec xvfb-run -a ./build/src/KV_KESTRAN "$@"
fi
exec ./build/src/KV_KESTRAN "$@"
