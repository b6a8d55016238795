# The folders' layering, checked on the link graph at configure time: the
# command surface (zoz_command) links only support and platform, and no area
# library links the application (zoz_app), directly or through another
# library. The include graph is checked by the test "layering_includes"
# (tests/layering).

# Every project target `target` links, directly or not, into `out`.
function(zoz_linked_targets target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(linked ${current} ${property})
      if(NOT linked)
        continue()
      endif()
      foreach(item IN LISTS linked)
        # Generator expressions and plain library names are no project targets.
        if(item MATCHES "^\\$<" OR NOT TARGET ${item})
          continue()
        endif()
        get_target_property(imported ${item} IMPORTED)
        if(imported OR item IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${item})
        list(APPEND queue ${item})
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Fails the configuration when `target` links anything of `forbidden`, or,
# given ONLY, anything of the project's libraries outside that list.
function(zoz_check_links target)
  cmake_parse_arguments(PARSE_ARGV 1 CHECK "" "" "FORBIDDEN;ONLY")
  zoz_linked_targets(${target} linked)
  foreach(item IN LISTS linked)
    if(item IN_LIST CHECK_FORBIDDEN)
      message(FATAL_ERROR "${target} links ${item}: areas reach the application only through "
                          "the command surface (src/command)")
    endif()
    if(CHECK_ONLY AND item MATCHES "^zoz_" AND NOT item IN_LIST CHECK_ONLY)
      message(FATAL_ERROR "${target} links ${item}; it may link only ${CHECK_ONLY}")
    endif()
  endforeach()
endfunction()

# The check of the whole tree; the top-level CMakeLists.txt calls it once
# every library exists.
function(zoz_check_layering)
  zoz_check_links(zoz_command ONLY zoz_support zoz_platform)
  get_property(libraries GLOBAL PROPERTY ZOZ_AREA_LIBRARIES)
  foreach(library IN LISTS libraries)
    zoz_check_links(${library} FORBIDDEN zoz_app)
  endforeach()
endfunction()
