#!/bin/sh
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: packages already present are left alone.
set -e
# qt5-image-formats-plugins writes exported TIFF pictures; imagemagick, admesh, python3 and
# python3-vtk9 read the exported files back in the tests.
PKGS="build-essential cmake pkg-config qtbase5-dev libqwt-qt5-dev libhdf5-dev hdf5-tools libmuparser-dev zlib1g-dev libbenchmark-dev xvfb xauth gzip admesh python3 python3-vtk9 qt5-image-formats-plugins imagemagick"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends $missing
fi
