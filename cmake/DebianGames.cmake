# CPack runs this on the staged package: Debian keeps the programs of a package
# in section games in /usr/games, whatever bin/ a plain install uses. The data
# folder is ../share/kelvora from either.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(IS_DIRECTORY ${staged}/bin)
  file(RENAME ${staged}/bin ${staged}/games)
endif()
