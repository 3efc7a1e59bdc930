# Two Debian packages from the install rules: "ferrovan" (component app: the program, its library,
# its page extension and its desktop files) and "ferrovan-nautilus" (component nautilus: the file
# manager's plug-in), so that other desktops do not pull in Nautilus.
#   cmake --build BUILD && (cd BUILD && cpack)
# The program looks for its files under the prefix it was configured with, so the packages install
# there too: configure a build for packages with -DCMAKE_INSTALL_PREFIX=/usr.
set(FV_PACKAGE_MAINTAINER "Ferrovan Packaging <packages@ferrovan.org>" CACHE STRING
  "Maintainer field of the Debian packages")

# Debian Policy's files in each package's documentation folder: the licence the program ships
# (resources/lic.txt) in the machine-readable copyright format, and the changelog of this version,
# dated on its release. The packages are their own distribution: nobody else adds them.

# The changelog's date in RFC 2822 form; the year for the copyright notice.
execute_process(COMMAND date -u -R -d "${FV_RELEASE_DATE}" OUTPUT_VARIABLE FV_RELEASE_DATE_RFC2822
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${FV_RELEASE_DATE}" 0 4 _fv_year)

file(READ ${PROJECT_SOURCE_DIR}/resources/lic.txt _fv_licence)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/lic.txt)
# The notice with the year of this release, which the licence's own line leaves out.
string(REGEX MATCH "Copyright (© )?([^\n]*)" _fv_copyright_line "${_fv_licence}")
set(FV_COPYRIGHT "© ${_fv_year} ${CMAKE_MATCH_2}")
# The licence's full text as the field's continuation lines: each indented, an empty one as " .".
string(STRIP "${_fv_licence}" _fv_licence)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" _fv_licence "${_fv_licence}")
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" _fv_licence "${_fv_licence}")
string(REPLACE "\n" "\n " FV_LICENCE_TEXT " ${_fv_licence}")

set(FV_PACKAGE_DOC_DIR ${CMAKE_BINARY_DIR}/generated/doc)
configure_file(${PROJECT_SOURCE_DIR}/resources/copyright.in ${FV_PACKAGE_DOC_DIR}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/changelog.in ${FV_PACKAGE_DOC_DIR}/changelog @ONLY)
# Compressed as the man page is: no name or time stamp, the same file from every build.
add_custom_command(OUTPUT ${FV_PACKAGE_DOC_DIR}/changelog.gz
  COMMAND ${FV_GZIP} -n -9 -k -f ${FV_PACKAGE_DOC_DIR}/changelog
  DEPENDS ${FV_PACKAGE_DOC_DIR}/changelog VERBATIM)
add_custom_target(fv_package_docs ALL DEPENDS ${FV_PACKAGE_DOC_DIR}/changelog.gz)
foreach(_fv_component IN ITEMS app nautilus)
  set(_fv_package ferrovan)
  if(_fv_component STREQUAL nautilus)
    set(_fv_package ferrovan-nautilus)
  endif()
  install(FILES ${FV_PACKAGE_DOC_DIR}/copyright ${FV_PACKAGE_DOC_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_fv_package} COMPONENT ${_fv_component})
endforeach()

set(CPACK_GENERATOR DEB)
# The values reach cpack as written here, quotes and all.
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME ferrovan)
set(CPACK_PACKAGE_VENDOR Ferrovan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${FV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# An absolute destination would be written into this machine's folders, not the package's.
set(CPACK_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL app nautilus)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries a binary links come from dpkg-shlibdeps; the program's own library is in its package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/ferrovan)

set(CPACK_DEBIAN_APP_PACKAGE_NAME ferrovan)
# What the program loads or talks to without linking it: the system's certificate authorities for
# every https connection, and the session bus for the single instance and the hand-offs.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "ca-certificates, default-dbus-session-bus | dbus-session-bus")
set(CPACK_DEBIAN_APP_DESCRIPTION "desktop client for sending and receiving large files
Ferrovan sends, shares and receives large files through the Ferrovan cloud
service. It hosts the service's web application and gives it resumable,
parallel uploads and downloads straight from and to the local disk, which
survive crashes and restarts.")

set(CPACK_DEBIAN_NAUTILUS_PACKAGE_NAME ferrovan-nautilus)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_NAUTILUS_DEPENDS app)
set(CPACK_DEBIAN_NAUTILUS_PACKAGE_DEPENDS nautilus)
set(CPACK_DEBIAN_NAUTILUS_DESCRIPTION "Nautilus plug-in to send and share files with Ferrovan
Adds \"Send with Ferrovan\" and \"Share with Ferrovan\" to the context menu of
files and folders in Nautilus, which hand the selection over to Ferrovan.")

# Whatever the prefix and build type, making packages of a build that keeps loopback addresses
# repeats the release guard's warning (cmake/FvReleaseGuard.cmake).
if(FV_RELEASE_WARNING)
  set(CPACK_FV_RELEASE_WARNING "${FV_RELEASE_WARNING}")
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/FvPackageWarning.cmake)
endif()

include(CPack)
