#!/usr/bin/env bash
# Installs what building and testing Vantrel needs on Debian 12 (run as root). A font, so that
# the window tests measure captions as a desktop would show them; libxcb for the check whether
# an X display answers; Qt's German texts for its own dialogs.
set -euo pipefail
pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev qt6-base-dev clang libclang-rt-14-dev
      srecord binutils python3 procps fonts-dejavu-core time libxcb1-dev qt6-translations-l10n
      bash-completion nlohmann-json3-dev libudev-dev libssl-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
