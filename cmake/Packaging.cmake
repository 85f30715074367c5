# Debian packages through CPack: "ostrel" (the desktop application),
# "ostrel-server" (the headless server and its systemd user unit) and
# "ostrel-speechd" (the speech-dispatcher output module), one per install
# component. `make package` builds them.
include(GNUInstallDirs)

# Manual pages and the files every Debian package carries in its doc
# directory are installed gzipped, as Debian policy asks; -n keeps the
# archives reproducible.
find_program(OSTREL_GZIP gzip REQUIRED)
function(ostrel_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${OSTREL_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

function(ostrel_install_man_page page component)
  get_filename_component(name ${page} NAME)
  set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  ostrel_gzip(${page} ${out})
  add_custom_target(ostrel_man_${component} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

function(ostrel_install_package_docs component package)
  set(dir ${CMAKE_BINARY_DIR}/package-docs/${package})
  file(MAKE_DIRECTORY ${dir})
  ostrel_gzip(${CMAKE_SOURCE_DIR}/config/debian/changelog ${dir}/changelog.Debian.gz)
  add_custom_target(ostrel_docs_${component} ALL DEPENDS ${dir}/changelog.Debian.gz)
  install(FILES ${dir}/changelog.Debian.gz ${CMAKE_SOURCE_DIR}/config/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

function(ostrel_configure_packages)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ostrel)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "The Ostrel developers")
  set(CPACK_PACKAGE_CONTACT "Ostrel Developers <packages@ostrel.org>")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${OSTREL_PACKAGE_COMPONENTS})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ostrel.org/")
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  # Depends from the libraries the executables link, as dpkg-shlibdeps finds
  # them; the speech model's virtual environment is made by the system's
  # Python at run time, which no library link shows.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

  set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME ostrel)
  set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "python3-venv")
  set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
      "local text-to-speech desktop application\n\
Ostrel turns text into speech with the Kokoro neural model, which runs on\n\
this computer in an embedded Python interpreter. Clips are kept as WAV\n\
files in a history, and a local HTTP API offers the same voices to other\n\
programs.")

  set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ostrel-server)
  set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "python3-venv")
  set(CPACK_COMPONENT_SERVER_DESCRIPTION
      "local text-to-speech HTTP server without a desktop\n\
ostrel-server runs Ostrel's speech synthesis (the Kokoro neural model in an\n\
embedded Python interpreter) and its HTTP API without a window, for\n\
machines without a desktop. A systemd user unit, ostrel.service, runs it\n\
as a service; it is not enabled on installation.")

  set(CPACK_DEBIAN_SPEECHD_PACKAGE_NAME ostrel-speechd)
  set(CPACK_DEBIAN_SPEECHD_PACKAGE_DEPENDS "speech-dispatcher (>= 0.11)")
  set(CPACK_DEBIAN_SPEECHD_PACKAGE_ENHANCES "speech-dispatcher")
  set(CPACK_DEBIAN_SPEECHD_PACKAGE_SUGGESTS "ostrel | ostrel-server")
  # The module's configuration in /etc is the administrator's to change.
  set(conffiles ${CMAKE_BINARY_DIR}/package-control/speechd/conffiles)
  file(WRITE ${conffiles} "/etc/speech-dispatcher/modules/ostrel.conf\n")
  set(CPACK_DEBIAN_SPEECHD_PACKAGE_CONTROL_EXTRA ${conffiles})
  set(CPACK_COMPONENT_SPEECHD_DESCRIPTION
      "speech-dispatcher output module for Ostrel's voices\n\
sd_ostrel lets every program that speaks through speech-dispatcher (screen\n\
readers, browsers' reader views, spd-say) use the Kokoro voices of Ostrel.\n\
It speaks through Ostrel's local HTTP server, which the desktop application\n\
or ostrel-server runs; enable it with AddModule in speechd.conf.")
  include(CPack)
endfunction()
