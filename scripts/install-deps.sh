#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing.
# Quiet and quick when everything is already there.
#
# Package lists live in scripts/deps/: every *.txt there is needed to build
# and test; bench-*.txt files are added with --bench and fuzz-*.txt files
# with --fuzz. One package per line, '#' starts a comment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

lists=()
for f in "$here"/deps/*.txt; do
  case "$(basename "$f")" in
    bench-*) [[ " $* " == *" --bench "* ]] && lists+=("$f") ;;
    fuzz-*) [[ " $* " == *" --fuzz "* ]] && lists+=("$f") ;;
    *) lists+=("$f") ;;
  esac
done
mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$' | sort -u)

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
