# Copies the shipped install tree (SOURCE) into the staged root (TARGET).
# The staged tree's installation.ini belongs to that installation (it may hold
# the initial supervisor password set for it): the shipped one is copied only
# when the staged tree has none.
file(MAKE_DIRECTORY "${TARGET}")
file(COPY "${SOURCE}/" DESTINATION "${TARGET}" PATTERN "installation.ini" EXCLUDE)
if(NOT EXISTS "${TARGET}/installation.ini")
  file(COPY "${SOURCE}/installation.ini" DESTINATION "${TARGET}")
endif()
