#!/usr/bin/env bash
# Installs the library with `cmake --install --prefix` into a scratch prefix
# other than the one configured (so nothing may depend on the configured
# prefix) and builds the outside project of tests/install against it twice:
# with find_package(QxFolio) and with pkg-config. Both programs must run.
set -euo pipefail
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake -S . -B "$work/lib" -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_TESTS=OFF -DQX_BUILD_TOOLS=OFF \
  -DCMAKE_INSTALL_PREFIX="$work/configured" >/dev/null
cmake --build "$work/lib" -j "$(nproc)"
cmake --install "$work/lib" --prefix "$prefix" >/dev/null
if [ -e "$work/configured" ]; then
  echo "install wrote to the configured prefix instead of --prefix" >&2
  exit 1
fi

# PDF pages are rendered by a module the library loads on demand.
find "$prefix" -path '*/qxfolio/qxfolio_pdf.so' | grep -q . || { echo "the PDF module was not installed" >&2; exit 1; }

cmake -S tests/install -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake"
(cd "$work" && ./cmake/consumer)

pc_dir=$(dirname "$(find "$prefix" -name qxfolio.pc | head -n 1)")
export PKG_CONFIG_PATH="$pc_dir"
# The package's own folders must be those of the prefix installed to,
# whatever prefix was configured.
real_prefix=$(realpath "$prefix")
for variable in includedir libdir; do
  dir=$(realpath -m "$(pkg-config --variable="$variable" qxfolio)")
  case "$dir" in
    "$real_prefix"/*) ;;
    *) echo "qxfolio.pc: $variable $dir is outside the install prefix $real_prefix" >&2; exit 1 ;;
  esac
  [ -d "$dir" ] || { echo "qxfolio.pc: $variable $dir does not exist" >&2; exit 1; }
done
flags=$(pkg-config --cflags --libs qxfolio)
g++ -std=c++17 "$root/tests/install/main.cpp" $flags -o "$work/pc_consumer"
(cd "$work" && ./pc_consumer)
