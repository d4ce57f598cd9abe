# The version resource's numeric fields for version texts of every shape:
#   cmake -P version_fields.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/version_fields.cmake)

set(cases
  "4.0|4,0,0,0"
  "4.1.2.3|4,1,2,3"
  "4.1.2.3.9|4,1,2,3"
  "4.1-beta|4,1,0,0"
  "4.1.2rc1|4,1,2,0"
  "04.010|4,10,0,0"
  "65535.65535.65535.65535|65535,65535,65535,65535"
  "65536.2|0,2,0,0"
  "4.99999999999999999999.3|4,0,3,0"
  "v4.1|0,0,0,0"
  ".5|0,5,0,0"
  "4..2|4,0,2,0"
  "|0,0,0,0"
  "2025-06|2025,0,0,0"
  "Ñandú|0,0,0,0")
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 text)
  list(GET parts 1 expected)
  quelvar_version_fields("${text}" fields)
  list(JOIN fields "," got)
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "version \"${text}\": fields ${got}, expected ${expected}")
    set(failed 1)
  endif()
endforeach()

set(strings
  "Ñandú ©|\"Ñandú ©\""
  "say \"hi\"|\"say \"\"hi\"\"\""
  "C:\\dir|\"C:\\\\dir\""
  "|\"\"")
foreach(case IN LISTS strings)
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} text)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${case}" ${bar} -1 expected)
  quelvar_rc_string("${text}" got)
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "resource string of [${text}]: ${got}, expected ${expected}")
  endif()
endforeach()
