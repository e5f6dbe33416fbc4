#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(g++ make cmake pkg-config libgtest-dev libgmock-dev
          libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev libsvm-dev)
if [ "${1:-}" = "--bench" ]; then
  packages+=(libbenchmark-dev libsvm-tools python3 python3-numpy python3-skimage python3-opencv)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
