# Copies the shipped install tree (SOURCE) into the staged root (TARGET).
# The staged tree's configuration files belong to that installation: its
# installation.ini (it may hold the initial supervisor password set for it),
# its port map comports.map and its boot-block values bootblock.ini. A shipped
# one is copied only when the staged tree has none, so what the installation
# wrote there survives every later build.
set(tx_installation_files installation.ini comports.map bootblock.ini)
file(MAKE_DIRECTORY "${TARGET}")
set(tx_excludes "")
foreach(f IN LISTS tx_installation_files)
  list(APPEND tx_excludes PATTERN "${f}" EXCLUDE)
endforeach()
file(COPY "${SOURCE}/" DESTINATION "${TARGET}" ${tx_excludes})
foreach(f IN LISTS tx_installation_files)
  if(EXISTS "${SOURCE}/${f}" AND NOT EXISTS "${TARGET}/${f}")
    file(COPY "${SOURCE}/${f}" DESTINATION "${TARGET}")
  endif()
endforeach()
