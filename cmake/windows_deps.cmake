# Libraries of the Windows cross build: Debian's static mingw-w64 zlib and
# libgcrypt, the system's own DLLs, and nothing of curl, OpenSSL, libzip or GTK.

function(quelvar_static_import name lib header)
  find_library(${name}_LIBRARY NAMES lib${lib}.a REQUIRED)
  find_path(${name}_INCLUDE_DIR ${header} REQUIRED)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${${name}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${name}_INCLUDE_DIR})
endfunction()

quelvar_static_import(quelvar_zlib z zlib.h)
add_library(ZLIB::ZLIB ALIAS quelvar_zlib)  # the name the Linux build uses
quelvar_static_import(quelvar_gpg_error gpg-error gpg-error.h)
quelvar_static_import(quelvar_gcrypt gcrypt gcrypt.h)
target_link_libraries(quelvar_gcrypt INTERFACE quelvar_gpg_error ws2_32)

# nlohmann-json is plain C++ headers: the host's copy serves, through a folder
# of its own so that no other host header is seen by the cross compiler.
find_file(QUELVAR_HOST_NLOHMANN nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
get_filename_component(nlohmann_dir ${QUELVAR_HOST_NLOHMANN} DIRECTORY)
set(host_include ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${host_include})
if(NOT EXISTS ${host_include}/nlohmann)
  file(CREATE_LINK ${nlohmann_dir} ${host_include}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_include})

# GoogleTest from the sources of Debian's googletest package, built with the
# cross compiler inside this build.
set(QUELVAR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUELVAR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest)  # GoogleTest 1.12 names its targets so itself
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# Windows looks for a system DLL that is no KnownDLL (winhttp, crypt32,
# bcrypt, dxgi) beside the executable first: in the game folder, which the
# update list writes. The programs import those delay-loaded, so that each is
# loaded on first use, after main has limited the search to the system folder
# (platform/process/dll_search.h); the import libraries for that are made here from
# the toolchain's own, with every function it lists.
function(quelvar_delay_import name)
  find_library(${name}_IMPORTS NAMES lib${name}.a REQUIRED)
  execute_process(COMMAND ${CMAKE_NM} ${${name}_IMPORTS} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" functions "${symbols}")
  list(TRANSFORM functions REPLACE "^__imp_" "  ")
  list(REMOVE_DUPLICATES functions)
  list(SORT functions)
  list(JOIN functions "\n" exports)
  set(folder ${CMAKE_BINARY_DIR}/delay-import)
  set(def "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
  set(library ${folder}/lib${name}_delay.a)
  # Made again only when the list changes: a new library relinks everything.
  set(old_def "")
  if(EXISTS ${folder}/${name}.def)
    file(READ ${folder}/${name}.def old_def)
  endif()
  if(NOT old_def STREQUAL def OR NOT EXISTS ${library})
    file(WRITE ${folder}/${name}.def "${def}")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${folder}/${name}.def --output-delaylib ${library}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(quelvar_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(quelvar_delay_${name} PROPERTIES IMPORTED_LOCATION ${library})
endfunction()
foreach(dll bcrypt crypt32 dxgi winhttp)
  quelvar_delay_import(${dll})
endforeach()

# The rest are KnownDLLs: always the system's own copy.
set(QUELVAR_PLATFORM_LIBS ZLIB::ZLIB quelvar_gcrypt quelvar_delay_bcrypt quelvar_delay_crypt32 quelvar_delay_dxgi
    advapi32 gdi32 ole32 shell32 user32 uuid)
set(QUELVAR_NET_LIBS quelvar_delay_winhttp quelvar_delay_crypt32)

# A seam is implemented on Windows when its Linux file has a Windows sibling
# (files_linux.cpp: files_win.cpp, https_curl.cpp: https_winhttp.cpp). Until
# every seam has one, the programs cannot link, and only the suites that need
# no OS call are built.
file(GLOB_RECURSE linux_files ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(JOIN QUELVAR_LINUX_SUFFIXES "|" linux_suffixes)
list(FILTER linux_files INCLUDE REGEX "_(${linux_suffixes})\\.cpp$")
list(FILTER linux_files EXCLUDE REGEX "_gtk\\.cpp$")
set(QUELVAR_WIN_PENDING "")
foreach(file ${linux_files})
  get_filename_component(dir ${file} DIRECTORY)
  get_filename_component(name ${file} NAME)
  string(REGEX REPLACE "_(${linux_suffixes})\\.cpp$" "" base ${name})
  set(found FALSE)
  foreach(suffix ${QUELVAR_WIN_SUFFIXES})
    if(EXISTS ${dir}/${base}_${suffix}.cpp)
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${file})
    list(APPEND QUELVAR_WIN_PENDING ${rel})
  endif()
endforeach()
if(QUELVAR_WIN_PENDING)
  list(JOIN QUELVAR_WIN_PENDING ", " pending)
  message(STATUS "Windows programs wait for the Windows siblings of: ${pending}")
endif()
