# Dependency installation and build steps shared by the set-up scripts.
# Expects ROOT to be set; sources the pinned versions.
# shellcheck source=deps.env
source "${ROOT}/scripts/deps.env"
JOBS="${JOBS:-$(nproc)}"
# Let ccache reuse objects between clones in different folders (CI builds a
# fresh clone each time).
export CCACHE_BASEDIR="${ROOT}"
export CCACHE_NOHASHDIR=1


APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3-pip golang-go
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libeigen3-dev libjsoncpp-dev rapidjson-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libssl-dev libsvm-dev libsqlite3-dev python3-cryptography
  libgtest-dev libgmock-dev libcli11-dev uuid-dev zlib1g-dev
  clang libclang-rt-14-dev
  libhnswlib-dev
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_apt_packages() {
  local missing=()
  for pkg in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing+=("$pkg")
  done
  # The machine may already carry a Go toolchain outside Debian's packages.
  if command -v go >/dev/null 2>&1; then
    missing=("${missing[@]/golang-go}")
  fi
  local wanted=()
  for pkg in "${missing[@]}"; do [ -n "$pkg" ] && wanted+=("$pkg"); done
  [ "${#wanted[@]}" -eq 0 ] && return 0
  echo "setup: installing ${wanted[*]}"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${wanted[@]}"
}

# pip's default resolver refuses the ncnn sdist because its setup.py stamps
# the build date into the version; the legacy resolver only fetches it.
fetch_sdist() {
  local name="$1" version="$2" dest="$3"
  python3 -m pip download --quiet --no-deps --no-binary :all: \
    --use-deprecated=legacy-resolver "${name}==${version}" -d "$dest"
}

install_ncnn() {
  local stamp="${NCNN_PREFIX}/.installed"
  [ -f "$stamp" ] && return 0
  local work; work="$(mktemp -d)"
  echo "setup: building ncnn ${NCNN_VERSION} into ${NCNN_PREFIX}"
  fetch_sdist ncnn "${NCNN_VERSION}" "$work"
  tar -xzf "$work/ncnn-${NCNN_VERSION}.tar.gz" -C "$work"
  # ncnn picks its kernels at run time; each extra instruction-set variant
  # compiles most layers again, which a 2-core machine pays for in minutes.
  cmake -S "$work/ncnn-${NCNN_VERSION}" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="${NCNN_PREFIX}" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DNCNN_VERSION="${NCNN_VERSION##*.}" \
    -DNCNN_SHARED_LIB=OFF -DNCNN_OPENMP=ON -DNCNN_VULKAN=OFF -DNCNN_PYTHON=OFF \
    -DNCNN_BUILD_TOOLS=OFF -DNCNN_BUILD_EXAMPLES=OFF -DNCNN_BUILD_BENCHMARK=OFF \
    -DNCNN_BUILD_TESTS=OFF -DNCNN_SIMPLEOCV=OFF \
    -DNCNN_AVX512=OFF -DNCNN_AVX512VNNI=OFF -DNCNN_AVX512BF16=OFF -DNCNN_AVX512FP16=OFF \
    -DNCNN_AVXVNNI=OFF -DNCNN_AVXVNNIINT8=OFF -DNCNN_AVXVNNIINT16=OFF \
    -DNCNN_AVXNECONVERT=OFF -DNCNN_XOP=OFF -DNCNN_FMA4=OFF
  cmake --build "$work/build" -j "$JOBS"
  as_root cmake --install "$work/build"
  as_root touch "$stamp"
  rm -rf "$work"
}

# Annoy is header-only; only its C++ headers are taken from the sdist.
install_annoy() {
  local stamp="${ANNOY_PREFIX}/.installed"
  [ -f "$stamp" ] && return 0
  local work; work="$(mktemp -d)"
  echo "setup: installing annoy ${ANNOY_VERSION} headers into ${ANNOY_PREFIX}"
  fetch_sdist annoy "${ANNOY_VERSION}" "$work"
  tar -xzf "$work/annoy-${ANNOY_VERSION}.tar.gz" -C "$work"
  as_root mkdir -p "${ANNOY_PREFIX}/include/annoy"
  as_root cp "$work/annoy-${ANNOY_VERSION}/src/annoylib.h" \
             "$work/annoy-${ANNOY_VERSION}/src/kissrandom.h" \
             "$work/annoy-${ANNOY_VERSION}/src/mman.h" "${ANNOY_PREFIX}/include/annoy/"
  as_root touch "$stamp"
  rm -rf "$work"
}

build_tree() {
  cmake -S "$ROOT" -B "$ROOT/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFACE_BUILD_TESTS=OFF \
    -DCMAKE_PREFIX_PATH="${NCNN_PREFIX}" \
    -DANNOY_INCLUDE_DIR="${ANNOY_PREFIX}/include"
  cmake --build "$ROOT/build" -j "$JOBS"
}
