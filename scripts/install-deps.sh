#!/usr/bin/env bash
# Installs every Debian package and npm package the build, the tests and the benchmarks need.
# Idempotent and quick when nothing is missing: apt is only touched for what is absent, npm only
# for a folder whose lockfile changed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  # engine libraries
  nlohmann-json3-dev libicu-dev
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev liblzma-dev libpng-dev
  libre2-dev libmodest-dev
  libgumbo-dev  # second parser of the HTML conformance runner
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3
  curl  # peer of the HTTP client benchmark
  cmark-gfm  # reads the health report's tables back in its tests
  sqlite3  # checks the health database file behind the Hrana stand-in
  valgrind  # html_select is run under it: reads of memory nothing wrote
  stress-ng  # loads the CPUs while the suite is checked to hold on a busy machine
  # fixture builders: wasm32 guests, WAT, media, certificates, screens
  clang-14 lld-14 wabt ffmpeg openssl xvfb xauth xz-utils
  # proxy benchmark peers
  wrk nginx
  # libFuzzer runtime for the fuzz scripts
  libclang-rt-14-dev
  # app and host: Qt 6.4, coroutines, keychain, boxes; keyring test and window screenshots
  qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-qpa-plugins qcoro-qt6-dev
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qtkeychain-qt6-dev libsqlite3-dev libgl1-mesa-dri gnome-keyring dbus imagemagick
  # end-to-end tests: key events sent to the program's window; the journey benchmark reads its pixels
  xdotool libx11-dev
  gnuplot-nox  # the soak benchmark's plot of its samples
  heaptrack  # the soak benchmark's heap in use by where it was allocated
  # app: QML tests and the skins' fonts
  qml6-module-qttest libqt6quicktest6 fonts-inter fonts-noto-cjk fonts-jetbrains-mono
  # app: page stack and popups, navigation icons
  qml6-module-qtquick-controls qml6-module-qtquick-templates fonts-material-design-icons-iconfont
  # app: blurs of the shell's chrome and exit screen; reduced motion from GNOME's settings
  qml6-module-qt5compat-graphicaleffects libglib2.0-dev gsettings-desktop-schemas
  # app: the QML effects' own shaders, baked at build time
  qt6-shadertools-dev
  # app: the updater unpacks packages with bsdtar; tests check the swap script and desktop entry
  libarchive-tools shellcheck desktop-file-utils
  # app: video through libmpv's render API; the player benchmark's peer
  libmpv-dev mpv
  # app: QR codes of the share and community dialogs; tests read them back with zbarimg
  libqrencode-dev zbar-tools
  # app: graphql-js checks the AniList documents the client sends
  node-graphql
  # app and host: the trailer page's web view
  qt6-webengine-dev qml6-module-qtwebengine
  # host: the on-screen keyboard (Qt's virtual keyboard; its panel imports Layouts and FolderListModel)
  qt6-virtualkeyboard-plugin qml6-module-qtquick-virtualkeyboard qml6-module-qtquick-layouts
  qml6-module-qt-labs-folderlistmodel
)

# npm packages: each folder's package.json and package-lock.json, installed into that folder's
# own git-ignored node_modules.
NPM_FOLDERS=(
  # tests: the real Hrana client (@libsql/hrana-client), run against the Hrana stand-in
  tests/support/hrana-peer
)

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm comes with some Node.js builds; Debian's Node.js needs its own npm package.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# A folder is installed again only when its lockfile changed since the last install.
for folder in "${NPM_FOLDERS[@]}"; do
  dir="$ROOT/$folder"
  stamp="$dir/node_modules/.install-deps-lock"
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then continue; fi
  echo "install-deps: npm ci in $folder"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
done
