# Install layout (Filesystem Hierarchy Standard): programs in bin/, the game's
# data in share/kelvora/, desktop entry, icons, metainfo, man pages and the
# package documents under share/. Fonts come from the system (fonts-dejavu-core).

# Each program of the build tree finds the source tree's assets/ through a marker
# file beside it; installed programs have none and read ../share/kelvora.
function(kel_program_dirs dir out)
  set(dirs ${${out}})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(bin DIRECTORY ${dir} PROPERTY BINARY_DIR)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(d ${t} RUNTIME_OUTPUT_DIRECTORY)
      if(d)
        list(APPEND dirs ${d})
      else()
        list(APPEND dirs ${bin})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subdirs})
    kel_program_dirs(${s} dirs)
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()
set(kel_dirs "")
kel_program_dirs(${PROJECT_SOURCE_DIR} kel_dirs)
list(REMOVE_DUPLICATES kel_dirs)
foreach(d ${kel_dirs})
  file(GENERATE OUTPUT ${d}/kelvora-assets CONTENT "${PROJECT_SOURCE_DIR}/assets\n")
endforeach()

set(KEL_DIST ${PROJECT_SOURCE_DIR}/dist)
set(KEL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kelvora)

install(TARGETS kelvora kelvora-master RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION ${KEL_DATA_DIR} PATTERN README.md EXCLUDE)
install(FILES ${KEL_DIST}/kelvora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KEL_DIST}/org.kelvora.Kelvora.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${KEL_DIST}/kelvora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 128 256)
  install(FILES ${KEL_DIST}/icons/${size}/kelvora.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${KEL_DIST}/copyright DESTINATION ${KEL_DOC_DIR})

# Debian wants the changelog and man pages compressed with gzip -9n (no name or
# time stamp inside, so the package is reproducible).
find_program(KEL_GZIP gzip)
find_program(KEL_HELP2MAN help2man)
set(KEL_GEN ${PROJECT_BINARY_DIR}/dist)
configure_file(${KEL_DIST}/changelog.in ${KEL_GEN}/changelog @ONLY)
set(kel_dist_outputs "")
if(KEL_GZIP)
  add_custom_command(OUTPUT ${KEL_GEN}/changelog.gz
                     COMMAND ${KEL_GZIP} -9n -c ${KEL_GEN}/changelog > ${KEL_GEN}/changelog.gz
                     DEPENDS ${KEL_GEN}/changelog VERBATIM)
  list(APPEND kel_dist_outputs ${KEL_GEN}/changelog.gz)
  install(FILES ${KEL_GEN}/changelog.gz DESTINATION ${KEL_DOC_DIR})
else()
  install(FILES ${KEL_GEN}/changelog DESTINATION ${KEL_DOC_DIR})
endif()

# Man pages made from each program's --help.
if(KEL_HELP2MAN AND KEL_GZIP)
  foreach(prog kelvora kelvora-master)
    if(prog STREQUAL kelvora)
      set(what "3D arcade racing in a harbour city")
    else()
      set(what "host list server for Kelvora's network games")
    endif()
    add_custom_command(OUTPUT ${KEL_GEN}/${prog}.6.gz
                       COMMAND ${KEL_HELP2MAN} --no-info --section=6 --name=${what}
                               --version-string=${PROJECT_VERSION} --output=${KEL_GEN}/${prog}.6 $<TARGET_FILE:${prog}>
                       COMMAND ${KEL_GZIP} -9nf ${KEL_GEN}/${prog}.6
                       DEPENDS ${prog} VERBATIM)
    list(APPEND kel_dist_outputs ${KEL_GEN}/${prog}.6.gz)
    install(FILES ${KEL_GEN}/${prog}.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  endforeach()
else()
  message(STATUS "help2man or gzip not found: no man pages (scripts/install-deps installs help2man)")
endif()
add_custom_target(kel_dist ALL DEPENDS ${kel_dist_outputs})
