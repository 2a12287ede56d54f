#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine still lacks to build
# and test Ravelpax. Installs only what dpkg reports missing; does nothing else.
#   scripts/setup.sh          build and test dependencies
#   scripts/setup.sh --fuzz   also the clang toolchain for the fuzz targets
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libtiff-dev libjpeg-dev libwxgtk3.2-dev libgtest-dev
          qpdf poppler-utils ghostscript mupdf-tools xvfb xauth xdotool x11-apps libx11-dev locales)
if [ "${1:-}" = "--fuzz" ]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg -s "$p" >/dev/null 2>&1; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The number-formatting tests run the writer under a comma-decimal locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
fi
