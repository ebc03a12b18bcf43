# Libraries come from Debian's packages; tools/setup.sh installs them.
find_package(Threads REQUIRED)
find_package(Protobuf REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)

find_path(LEVELDB_INCLUDE_DIR leveldb/db.h REQUIRED)
find_library(LEVELDB_LIBRARY leveldb REQUIRED)
find_library(LEVELDB_MEMENV_LIBRARY memenv)
add_library(drux_leveldb INTERFACE)
target_include_directories(drux_leveldb INTERFACE ${LEVELDB_INCLUDE_DIR})
target_link_libraries(drux_leveldb INTERFACE ${LEVELDB_LIBRARY})

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

if(DRUX_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(DRUX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
