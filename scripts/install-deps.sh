#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config git
  libicu-dev qt6-base-dev qt6-qpa-plugins libgl-dev libxxhash-dev
  # Qt's own texts in Japanese (message box buttons, the file dialog)
  qt6-translations-l10n
  # tests, benchmarks, tooling
  libgtest-dev libgmock-dev libbenchmark-dev clang clang-format-14 libclang-rt-14-dev
  # validating the desktop entry and the software-centre metadata; rendering the manual page
  desktop-file-utils appstream man-db groff-base
  # running the window under X and driving it like a user
  xvfb xauth xdotool xclip x11-utils imagemagick fonts-noto-cjk
  # reference converter for the speed comparison
  nkf
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
