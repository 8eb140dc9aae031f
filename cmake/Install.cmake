# `cmake --install` lays Veska out like any Linux desktop application; `cpack -G DEB`
# packages the same files. The desktop entry, the icon and the window's class all
# carry the application identifier, so launchers and docks find each other.
include(GNUInstallDirs)

set(VESKA_PRODUCT_NAME "Veska")
set(VESKA_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.desktop.in
  ${VESKA_PACKAGING_DIR}/${VESKA_IDENTIFIER}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.metainfo.xml.in
  ${VESKA_PACKAGING_DIR}/${VESKA_IDENTIFIER}.metainfo.xml @ONLY)

install(TARGETS veska RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(VESKA_BUNDLE_ENGINE)
  install(PROGRAMS ${VESKA_ENGINE_PROGRAM} DESTINATION ${VESKA_ENGINE_INSTALL_DIR})
  # Its libraries and CPU backends, which it finds in its own folder.
  install(DIRECTORY ${VESKA_ENGINE_ENTRY}/ DESTINATION ${VESKA_ENGINE_INSTALL_DIR}
    FILES_MATCHING PATTERN "lib*.so*"
    PATTERN "gguf-py" EXCLUDE PATTERN "licenses" EXCLUDE)
endif()
# Installed programs and libraries carry no symbols or debug sections, whatever
# the build kept (libraries keep what the loader needs).
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(GLOB libraries \"\${root}/${VESKA_ENGINE_INSTALL_DIR}/lib*.so*\")
  foreach(installed \"\${root}/${CMAKE_INSTALL_BINDIR}/veska\" \"\${root}/${VESKA_ENGINE_INSTALL_DIR}/llama-server\" \${libraries})
    if(EXISTS \"\${installed}\")
      get_filename_component(name \"\${installed}\" NAME)
      if(name MATCHES \"[.]so([.]|\$)\")
        set(how --strip-unneeded)
      else()
        set(how --strip-all)
      endif()
      execute_process(COMMAND \"${CMAKE_STRIP}\" \${how} \"\${installed}\" RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"could not strip \${installed}\")
      endif()
    endif()
  endforeach()
")

# The licences of everything the package carries, gathered when it is built:
# the engine's from its source, the page's from the npm packages in its bundle.
find_program(VESKA_NODE node REQUIRED)
set(VESKA_COPYRIGHT_FILE ${VESKA_PACKAGING_DIR}/copyright)
set(copyright_inputs ${CMAKE_SOURCE_DIR}/scripts/write_copyright.mjs ${CMAKE_SOURCE_DIR}/web/package-lock.json)
set(copyright_engine "")
if(VESKA_BUNDLE_ENGINE)
  list(APPEND copyright_inputs ${VESKA_ENGINE_ENTRY}/llama-server)
  set(copyright_engine ${VESKA_ENGINE_ENTRY})
endif()
add_custom_command(
  OUTPUT ${VESKA_COPYRIGHT_FILE}
  COMMAND ${VESKA_NODE} ${CMAKE_SOURCE_DIR}/scripts/write_copyright.mjs ${VESKA_COPYRIGHT_FILE}
          ${CMAKE_SOURCE_DIR}/web ${copyright_engine}
  DEPENDS ${copyright_inputs}
  COMMENT "Gathering the licences into the copyright file"
  VERBATIM)
add_custom_target(veska_copyright ALL DEPENDS ${VESKA_COPYRIGHT_FILE})
install(FILES ${VESKA_COPYRIGHT_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/veska-desktop)
install(FILES ${VESKA_PACKAGING_DIR}/${VESKA_IDENTIFIER}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VESKA_PACKAGING_DIR}/${VESKA_IDENTIFIER}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Each bundle icon goes to the hicolor folder of its pixel size.
foreach(icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
  string(REPLACE "=" ";" parts ${icon})
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
    RENAME ${VESKA_IDENTIFIER}.png)
endforeach()

set(CPACK_PACKAGE_NAME "veska-desktop")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veska")
set(CPACK_PACKAGE_CONTACT "Veska maintainers <maintainers@veska.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop AI assistant with a local inference engine")
# What a user should know before installing: the computer joins a network.
set(CPACK_PACKAGE_DESCRIPTION "Veska is one window with one chat. It answers with a local llama.cpp
server that runs on this computer's processor, and sends hard prompts that are
not sensitive to a Claude or OpenAI account you connect. Once you accept its
terms, it registers this computer with the Veska network and downloads the
model it answers with (2.5 to 5 GB). With sharing spare compute on, as it is
by default, the computer joins the network and answers other people's prompts,
within the limits set under Settings > Sharing.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries the executable links decide the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
