# The page (every file under ui/) as a GResource bundle compiled into a
# target, so a self-update brings the page that goes with the code and the
# game folder holds one launcher file. A file added under ui/ reconfigures;
# an edited one rebuilds the bundle.
# On Windows the bundle is a resource script instead: one RCDATA resource
# per file, and a table of the files' names and resource ids beside it.
if(NOT WIN32)
  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
endif()

# Writes `file` only when `text` differs: an unchanged list rebuilds nothing.
function(write_if_changed file text)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
endfunction()

function(page_bundle_files out ui_dir)
  file(GLOB_RECURSE files RELATIVE ${ui_dir} CONFIGURE_DEPENDS ${ui_dir}/*)
  # Editor and system leftovers (.swp, .DS_Store) are not part of the page.
  list(FILTER files EXCLUDE REGEX "(^|/)\\.")
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(add_page_bundle target ui_dir)
  page_bundle_files(files ${ui_dir})
  if(WIN32)
    add_page_resources(${target} ${ui_dir} "${files}")
    return()
  endif()
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/quelvar/ui\">\n")
  set(inputs "")
  foreach(entry IN LISTS files)
    string(REPLACE "&" "&amp;" name "${entry}")
    string(REPLACE "<" "&lt;" name "${name}")
    string(APPEND xml "    <file>${name}</file>\n")
    list(APPEND inputs ${ui_dir}/${entry})
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")

  set(dir ${CMAKE_BINARY_DIR}/generated)
  set(xml_file ${dir}/page_bundle.gresource.xml)
  write_if_changed(${xml_file} "${xml}")
  add_custom_command(OUTPUT ${dir}/page_bundle.c
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${ui_dir} --generate-source --c-name=quelvar_page
            --manual-register --internal --target=${dir}/page_bundle.c ${xml_file}
    DEPENDS ${xml_file} ${inputs}
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/page_bundle.c)
endfunction()

# The .rc file names each page file by its absolute path; ids start at 100
# (1 is the icon's). The table maps the name the page asks for to the id.
function(add_page_resources target ui_dir files)
  set(dir ${CMAKE_BINARY_DIR}/generated)
  set(rc "// Generated from ui/ by cmake/page_bundle.cmake.\n")
  set(table "// Generated from ui/ by cmake/page_bundle.cmake.\n#include <cstddef>\n\nnamespace quelvar::platform {\n\n")
  string(APPEND table "struct PageResourceEntry {\n  const char* name;\n  int id;\n};\n\n")
  string(APPEND table "extern const PageResourceEntry PAGE_RESOURCES[] = {\n")
  set(id 100)
  set(count 0)
  foreach(entry IN LISTS files)
    string(REPLACE "\\" "\\\\" quoted "${entry}")
    string(REPLACE "\"" "\\\"" quoted "${quoted}")
    string(APPEND rc "${id} RCDATA \"${ui_dir}/${quoted}\"\n")
    string(APPEND table "    {\"${quoted}\", ${id}},\n")
    math(EXPR id "${id} + 1")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    string(APPEND table "    {\"\", 0},\n")
  endif()
  string(APPEND table "};\nextern const std::size_t PAGE_RESOURCE_COUNT = ${count};\n\n}  // namespace quelvar::platform\n")
  write_if_changed(${dir}/page_bundle.rc "${rc}")
  write_if_changed(${dir}/page_bundle_table.cpp "${table}")
  set(inputs "")
  foreach(entry IN LISTS files)
    list(APPEND inputs ${ui_dir}/${entry})
  endforeach()
  # The resource compiler does not see the files the script names: rebuild on them.
  set_source_files_properties(${dir}/page_bundle.rc PROPERTIES OBJECT_DEPENDS "${inputs}")
  # A program takes from a static library only the objects whose symbols it
  # needs, and compiled resources have none: each program that links the
  # target takes the resource object in itself.
  add_library(${target}_page_resources OBJECT ${dir}/page_bundle.rc)
  target_sources(${target} PRIVATE ${dir}/page_bundle_table.cpp INTERFACE $<TARGET_OBJECTS:${target}_page_resources>)
endfunction()
