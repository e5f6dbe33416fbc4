#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds the outside project
# of tests/install against it twice: with find_package(QxFolio) and with
# pkg-config. Both programs must run.
set -euo pipefail
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake -S . -B "$work/lib" -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF -DQX_BUILD_TOOLS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/lib" -j "$(nproc)"
cmake --install "$work/lib" >/dev/null

cmake -S tests/install -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake"
(cd "$work" && ./cmake/consumer)

pc_dir=$(dirname "$(find "$prefix" -name qxfolio.pc | head -n 1)")
export PKG_CONFIG_PATH="$pc_dir"
g++ -std=c++17 "$root/tests/install/main.cpp" $(pkg-config --cflags --libs qxfolio) -o "$work/pc_consumer"
(cd "$work" && ./pc_consumer)
