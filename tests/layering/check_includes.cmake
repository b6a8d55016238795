# The include graph of the sources under ${ROOT}/src: no folder but src/app
# includes a header of src/app or names its namespace (a forward declaration
# of `app::RuntimeState` is a dependency too), src/command includes only
# src/support, src/platform and itself, and every folder includes only
# folders on floors below its own (docs/architecture.md draws them), so no
# arrow runs back up and no two folders reach each other. Prints every line
# that breaks a rule and fails when there is one.
#
#   cmake -DROOT=<tree> -P check_includes.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

# The floors, lowest first, each a list of folders joined by "|".
set(floors support platform command "cache|subtitles" "local|cloudqel"
    "ai_subtitles|coreqel|library|music" music_providers app)
set(level 0)
foreach(names IN LISTS floors)
  string(REPLACE "|" ";" names "${names}")
  foreach(name IN LISTS names)
    set(floor_${name} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

file(GLOB_RECURSE sources RELATIVE ${ROOT}/src ${ROOT}/src/*.h ${ROOT}/src/*.cpp)
set(broken 0)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder ${source})
  file(STRINGS ${ROOT}/src/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" included "${line}")
    set(reason "")
    if(included STREQUAL "app" AND NOT folder STREQUAL "app")
      set(reason "only src/app includes the application's headers")
    elseif(folder STREQUAL "command" AND NOT included MATCHES "^(support|platform|command)$")
      set(reason "src/command includes only src/support and src/platform")
    elseif(NOT included STREQUAL folder AND EXISTS ${ROOT}/src/${included})
      if(NOT DEFINED floor_${folder})
        set(reason "src/${folder} has no floor in check_includes.cmake")
      elseif(NOT DEFINED floor_${included} OR NOT floor_${included} LESS floor_${folder})
        set(reason "src/${folder} includes only folders on floors below its own")
      endif()
    endif()
    if(reason)
      message(SEND_ERROR "src/${source}: ${line}: ${reason}")
      math(EXPR broken "${broken} + 1")
    endif()
  endforeach()
  if(NOT folder STREQUAL "app")
    file(STRINGS ${ROOT}/src/${source} lines REGEX "(^|[^A-Za-z0-9_])app::|namespace zoz::app")
    foreach(line IN LISTS lines)
      message(SEND_ERROR "src/${source}: ${line}: only src/app names the application's types")
      math(EXPR broken "${broken} + 1")
    endforeach()
  endif()
endforeach()
if(broken GREATER 0)
  message(FATAL_ERROR "${broken} line(s) break the layering")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources follow the layering")
