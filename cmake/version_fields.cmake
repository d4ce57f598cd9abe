# The version resource's numbers and strings, apart so that a script test
# (tests/tools/version_fields.cmake) can call them.

# The four numeric fields of a version text: its leading dot-separated
# numbers, up to four; a missing field is 0, and so is one above 65535 (a
# field holds 16 bits), so that any text builds. "4.1-beta" is 4 1 0 0,
# "v4" 0 0 0 0.
function(quelvar_version_fields text out)
  set(fields "")
  set(rest "${text}")
  set(more TRUE)
  foreach(i RANGE 3)
    set(value 0)
    if(more)
      string(REGEX MATCH "^[0-9]+" digits "${rest}")
      string(LENGTH "${digits}" length)
      string(SUBSTRING "${rest}" ${length} -1 rest)
      # Leading zeros add nothing; six digits or more are over 65535 anyway.
      string(REGEX REPLACE "^0+([0-9])" "\\1" digits "${digits}")
      string(LENGTH "${digits}" length)
      if(length GREATER 0 AND length LESS 6 AND digits LESS_EQUAL 65535)
        set(value ${digits})
      endif()
      if(rest MATCHES "^\\.")
        string(SUBSTRING "${rest}" 1 -1 rest)
      else()
        set(more FALSE)
      endif()
    endif()
    list(APPEND fields ${value})
  endforeach()
  set(${out} ${fields} PARENT_SCOPE)
endfunction()

# A string as a resource script quotes it: quotes doubled, backslashes
# escaped. windres reads the script as UTF-8 (--codepage=65001).
function(quelvar_rc_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()
