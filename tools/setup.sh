#!/usr/bin/env bash
# Installs the Debian packages the build needs, running apt-get only when one is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config python3
  protobuf-compiler libprotobuf-dev libprotoc-dev
  libleveldb-dev libsnappy-dev libre2-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libboost-dev libsqlite3-dev
  libglib2.0-dev libsecret-1-dev nlohmann-json3-dev
  libgtk-3-dev libnotify-dev libssl-dev
  # Web sockets (libsoup 3, the version WebKitGTK 4.1 uses).
  libsoup-3.0-dev
  # Web views (WebKitGTK, 4.1 API) and the extension of their web processes.
  libwebkit2gtk-4.1-dev
  # Test only: a private session bus and keyring for the Secret Service tests.
  dbus-daemon gnome-keyring
  # Test only: a virtual display for the GTK desktop tests.
  xvfb xauth
  # Benchmark only: the real-word corpus of the search benchmark.
  wamerican
  # The compiler of every build (tools/compilers.sh), its sanitizer runtimes
  # and libFuzzer.
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
