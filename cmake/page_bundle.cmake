# The page (every file under ui/) as a GResource bundle compiled into a
# target, so a self-update brings the page that goes with the code and the
# game folder holds one launcher file. A file added under ui/ reconfigures;
# an edited one rebuilds the bundle.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(add_page_bundle target ui_dir)
  file(GLOB_RECURSE files RELATIVE ${ui_dir} CONFIGURE_DEPENDS ${ui_dir}/*)
  # Editor and system leftovers (.swp, .DS_Store) are not part of the page.
  list(FILTER files EXCLUDE REGEX "(^|/)\\.")
  list(SORT files)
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
  # Written only when the list changed: an unchanged list rebuilds nothing.
  set(old "")
  if(EXISTS ${xml_file})
    file(READ ${xml_file} old)
  endif()
  if(NOT old STREQUAL xml)
    file(WRITE ${xml_file} "${xml}")
  endif()
  add_custom_command(OUTPUT ${dir}/page_bundle.c
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${ui_dir} --generate-source --c-name=quelvar_page
            --manual-register --internal --target=${dir}/page_bundle.c ${xml_file}
    DEPENDS ${xml_file} ${inputs}
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/page_bundle.c)
endfunction()
