# The C libraries of the engine, built for WebAssembly from their Debian source packages: the
# exact versions the desktop build links, fetched with `apt-get source` (whose signed indexes
# check the files) and checked once more against the hashes pinned here before anything is
# built. Header-only libraries (nlohmann-json, Boost) come from their Debian -dev packages.

set(web_sources ${PROJECT_BINARY_DIR}/debian-sources)
file(MAKE_DIRECTORY ${web_sources})

# quarnel_debian_source(<package> <version> <orig file> <sha256> <folder variable>)
function(quarnel_debian_source package version file sha256 out)
  set(archive ${web_sources}/${file})
  if(NOT EXISTS ${archive})
    message(STATUS "Fetching the Debian source of ${package} ${version}")
    execute_process(COMMAND apt-get source --download-only --tar-only ${package}=${version}
                    WORKING_DIRECTORY ${web_sources} RESULT_VARIABLE failed OUTPUT_QUIET)
    if(failed OR NOT EXISTS ${archive})
      message(FATAL_ERROR "apt-get source ${package}=${version} gave no ${file}; scripts/setup "
                          "adds the deb-src lines it needs")
    endif()
  endif()
  file(SHA256 ${archive} actual)
  if(NOT actual STREQUAL sha256)
    file(REMOVE ${archive})
    message(FATAL_ERROR "${file}: SHA-256 ${actual}, expected ${sha256}")
  endif()
  set(tree ${web_sources}/${package}-${version})
  if(NOT EXISTS ${tree}/.unpacked)
    file(REMOVE_RECURSE ${tree})
    file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${tree})
    file(TOUCH ${tree}/.unpacked)
  endif()
  file(GLOB top LIST_DIRECTORIES true ${tree}/*)
  list(FILTER top EXCLUDE REGEX "/\\.unpacked$")
  set(${out} ${top} PARENT_SCOPE)
endfunction()

quarnel_debian_source(libsecp256k1 0.2.0-2 libsecp256k1_0.2.0.orig.tar.xz
  07c1d76fc485936138c6572e94374df22ba41df06617926572b8a690fe8bc34b secp_dir)
quarnel_debian_source(libsodium 1.0.18-1+deb12u1 libsodium_1.0.18.orig.tar.gz
  d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4 sodium_dir)
quarnel_debian_source(utf8proc 2.8.0-1 utf8proc_2.8.0.orig.tar.gz
  a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc utf8proc_dir)
quarnel_debian_source(qrencode 4.1.1-1 qrencode_4.1.1.orig.tar.bz2
  e455d9732f8041cf5b9c388e345a641fd15707860f928e94507b1961256a6923 qrencode_dir)

# The Debian package sets these for libsecp256k1: the recovery module, the default tables.
add_library(web_secp256k1 STATIC ${secp_dir}/src/secp256k1.c ${secp_dir}/src/precomputed_ecmult.c
                                 ${secp_dir}/src/precomputed_ecmult_gen.c)
target_include_directories(web_secp256k1 SYSTEM PUBLIC ${secp_dir}/include PRIVATE ${secp_dir})
target_compile_definitions(web_secp256k1 PRIVATE ENABLE_MODULE_RECOVERY=1 ENABLE_MODULE_EXTRAKEYS=1
                           ENABLE_MODULE_SCHNORRSIG=1 ECMULT_WINDOW_SIZE=15 ECMULT_GEN_PREC_BITS=4)
target_compile_options(web_secp256k1 PRIVATE -w)
add_library(PkgConfig::SECP256K1 ALIAS web_secp256k1)

# libsodium without its autotools run: the portable C code (no assembly, no threads); random
# bytes come from the browser's crypto.getRandomValues through the library's own Emscripten path.
file(GLOB_RECURSE sodium_srcs ${sodium_dir}/src/libsodium/*.c)
# The version header that configure would write, from the one the source ships for MSVC builds.
configure_file(${sodium_dir}/builds/msvc/version.h ${sodium_dir}/src/libsodium/include/sodium/version.h
               COPYONLY)
add_library(web_sodium STATIC ${sodium_srcs})
target_include_directories(web_sodium SYSTEM PUBLIC ${sodium_dir}/src/libsodium/include
                           PRIVATE ${sodium_dir}/src/libsodium/include/sodium)
target_compile_definitions(web_sodium PUBLIC SODIUM_STATIC=1 PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1
                           HAVE_WEAK_SYMBOLS=1 HAVE_INLINE_ASM=0 __STDC_LIMIT_MACROS __STDC_CONSTANT_MACROS)
target_compile_options(web_sodium PRIVATE -w)
add_library(PkgConfig::SODIUM ALIAS web_sodium)

add_library(web_utf8proc STATIC ${utf8proc_dir}/utf8proc.c)
target_include_directories(web_utf8proc SYSTEM PUBLIC ${utf8proc_dir})
target_compile_definitions(web_utf8proc PUBLIC UTF8PROC_STATIC)
target_compile_options(web_utf8proc PRIVATE -w)
add_library(PkgConfig::UTF8PROC ALIAS web_utf8proc)

set(qr_files bitstream.c mask.c mmask.c mqrspec.c qrencode.c qrinput.c qrspec.c rsecc.c split.c)
list(TRANSFORM qr_files PREPEND ${qrencode_dir}/)
add_library(web_qrencode STATIC ${qr_files})
target_include_directories(web_qrencode SYSTEM PUBLIC ${qrencode_dir})
target_compile_definitions(web_qrencode PRIVATE STATIC_IN_RELEASE=static MAJOR_VERSION=4
                           MINOR_VERSION=1 MICRO_VERSION=1 VERSION="4.1.1")
target_compile_options(web_qrencode PRIVATE -w)
add_library(PkgConfig::QRENCODE ALIAS web_qrencode)

# nlohmann-json and Boost's headers from the Debian packages, without the rest of /usr/include
# (the toolchain brings its own C and C++ libraries).
set(web_headers ${PROJECT_BINARY_DIR}/generated/web-headers)
file(MAKE_DIRECTORY ${web_headers})
foreach(dir nlohmann boost)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: scripts/setup installs it")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${web_headers}/${dir} SYMBOLIC)
endforeach()
add_library(web_headers INTERFACE)
target_include_directories(web_headers SYSTEM INTERFACE ${web_headers})
add_library(nlohmann_json::nlohmann_json ALIAS web_headers)
add_library(Boost::headers ALIAS web_headers)
add_library(Threads::Threads INTERFACE IMPORTED)
