# Locates what the build links against. libssh2 comes from .deps/prefix, built by scripts/setup.
set(VELMORA_DEPS_PREFIX "${CMAKE_SOURCE_DIR}/.deps/prefix" CACHE PATH "Prefix holding libssh2 1.11.1")
find_library(VELMORA_LIBSSH2_LIBRARY NAMES libssh2.a PATHS "${VELMORA_DEPS_PREFIX}/lib" NO_DEFAULT_PATH)
find_path(VELMORA_LIBSSH2_INCLUDE NAMES libssh2.h PATHS "${VELMORA_DEPS_PREFIX}/include" NO_DEFAULT_PATH)
if(NOT VELMORA_LIBSSH2_LIBRARY OR NOT VELMORA_LIBSSH2_INCLUDE)
    message(FATAL_ERROR
        "libssh2 1.11.1 was not found in ${VELMORA_DEPS_PREFIX}. Run ./scripts/setup first; "
        "it builds libssh2 from Debian 13's source package into .deps/.")
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

add_library(Velmora::libssh2 STATIC IMPORTED)
set_target_properties(Velmora::libssh2 PROPERTIES
    IMPORTED_LOCATION "${VELMORA_LIBSSH2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${VELMORA_LIBSSH2_INCLUDE}"
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB")
