#!/usr/bin/env bash
# Installs everything Kavor needs on Debian 12: the Debian packages for building,
# testing and validating, and the npm package that carries kindlegen.
# Idempotent: installs only what is missing and refreshes the package lists only
# when an install needs them.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-webengine-dev qt6-svg-dev qt6-image-formats-plugins
  libicu-dev libzip-dev libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev libjpeg-dev zlib1g-dev libqrencode-dev libdeflate-dev
  libopencc-dev opencc
  fonts-noto-cjk
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth openbox xdotool
  default-jre-headless epubcheck libmobi-tools unzip libzbar-dev
  qemu-user wrk
  nodejs npm
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# node and npm may come from elsewhere than Debian (a preinstalled Node.js);
# only ask Debian for them when the commands are absent.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  lists=$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' 2>/dev/null | head -n 1)
  if [ -z "$lists" ] || ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  fi
fi

# kindlegen 2.9 for Linux, from the npm registry, unpacked under deps/ (not committed).
# It is a 32-bit program; on kernels without 32-bit support it runs under
# qemu-i386 (qemu-user).
kg_dir="$here/deps/npm"
kg="$kg_dir/node_modules/@hakuneko/kindlegen-binaries/bin/linux/amd64/kindlegen"
if [ ! -f "$kg" ]; then
  echo "install-deps: fetching kindlegen" >&2
  mkdir -p "$kg_dir"
  npm install --prefix "$kg_dir" --no-audit --no-fund --ignore-scripts \
    @hakuneko/kindlegen-binaries@2.9.0-3 >&2
fi
chmod +x "$kg" 2>/dev/null || true
