# Every outside library the project uses, found once here so that the
# libraries' own CMake files only name targets.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(pugixml REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Boost 1.81 (Debian's libboost1.81-dev) for Asio, Beast and URL; not the
# default 1.74, which has no Boost.URL.
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS url)

# BLAKE3: the reference C sources that Debian installs with the Rust crate
# (librust-blake3-dev). They are built from their installed place and never
# copied into this repository.
file(GLOB _cv_blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT _cv_blake3_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _cv_blake3_dirs 0 CV_BLAKE3_DIR)
if(NOT EXISTS "${CV_BLAKE3_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
message(STATUS "BLAKE3 sources: ${CV_BLAKE3_DIR}")
add_library(blake3 STATIC
  ${CV_BLAKE3_DIR}/blake3.c
  ${CV_BLAKE3_DIR}/blake3_dispatch.c
  ${CV_BLAKE3_DIR}/blake3_portable.c
  ${CV_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
  ${CV_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${CV_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
  ${CV_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(blake3 SYSTEM PUBLIC ${CV_BLAKE3_DIR})
set_target_properties(blake3 PROPERTIES C_STANDARD 99)
