# vellumo_compiled_address(NAME SOURCE PATTERN WHAT DOC): a server address this build talks to, set when
# configuring as the cache string NAME (DOC) and compiled into SOURCE as the definition NAME="value".
# Empty means the build has no such server. Anything else must match PATTERN, which limits the characters
# so that the value compiles in as a string literal as it stands and cannot smuggle anything into the
# address; WHAT says what was expected when it does not.
function(vellumo_compiled_address name source pattern what doc)
  set(${name} "" CACHE STRING "${doc}")
  set(value "${${name}}")
  if(NOT value STREQUAL "" AND NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${name} must be ${what}: '${value}'")
  endif()
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS ${name}="${value}")
endfunction()
