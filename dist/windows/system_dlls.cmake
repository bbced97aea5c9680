# toolbox_system_dll_regexes(VAR IMPORT_DIR): into VAR, regular expressions that match the names
# of Windows' own DLLs, known by the import libraries a MinGW-w64 sysroot ships for them
# (IMPORT_DIR/lib<name>.a). A cross build needs them: where no C:\Windows\System32 exists to
# find those DLLs in, CMake's runtime dependency set takes them for missing ones, and only a
# name excluded before resolving keeps it out. Names come lower-cased, as CMake compares them.
function(toolbox_system_dll_regexes out import_dir)
  file(GLOB _imports LIST_DIRECTORIES false "${import_dir}/lib*.a")
  set(_names "")
  foreach(_import IN LISTS _imports)
    get_filename_component(_name "${_import}" NAME)
    string(REGEX REPLACE "^lib(.*)\\.a$" "\\1" _name "${_name}")
    string(TOLOWER "${_name}" _name)
    # MinGW's own runtime (libwinpthread-1.dll) is not Windows': it ships with the program.
    if(_name MATCHES "^(winpthread|mingw|gcc|stdc|ssp|quadmath|gomp|atomic)")
      continue()
    endif()
    string(REGEX REPLACE "([][.+^$()|*?\\\\])" "\\\\\\1" _name "${_name}")
    list(APPEND _names "${_name}")
  endforeach()
  list(REMOVE_DUPLICATES _names)
  # Several short alternations rather than one: CMake's regular expressions have a size limit.
  set(_regexes "")
  set(_chunk "")
  foreach(_name IN LISTS _names)
    list(APPEND _chunk "${_name}")
    list(LENGTH _chunk _length)
    if(_length EQUAL 40)
      string(JOIN "|" _alternatives ${_chunk})
      list(APPEND _regexes "^(${_alternatives})\\.(dll|drv)$")
      set(_chunk "")
    endif()
  endforeach()
  if(_chunk)
    string(JOIN "|" _alternatives ${_chunk})
    list(APPEND _regexes "^(${_alternatives})\\.(dll|drv)$")
  endif()
  set(${out} "${_regexes}" PARENT_SCOPE)
endfunction()
