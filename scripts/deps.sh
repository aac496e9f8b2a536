#!/usr/bin/env bash
# Installs the Debian packages that building and testing kelp need, only
# those that are missing.  Uses sudo when not run as root.  With the
# argument "fuzz" also clang and its fuzzing runtime (tests/fuzz).
set -euo pipefail
packages=(cmake g++ make tcl8.6-dev libexpat1-dev libgtest-dev tcl-thread
          libxml2-dev libxml2-utils xsltproc python3-lxml libxslt1-dev pkg-config
          libpugixml-dev)
[ "${1:-}" = fuzz ] && packages+=(clang libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
