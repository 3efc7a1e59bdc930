# Two Debian packages from the install rules: "ferrovan" (component app: the program, its library,
# its page extension and its desktop files) and "ferrovan-nautilus" (component nautilus: the file
# manager's plug-in), so that other desktops do not pull in Nautilus.
#   cmake --build BUILD && (cd BUILD && cpack)
# The program looks for its files under the prefix it was configured with, so the packages install
# there too: configure a build for packages with -DCMAKE_INSTALL_PREFIX=/usr.
set(FV_PACKAGE_MAINTAINER "Ferrovan Packaging <packages@ferrovan.org>" CACHE STRING
  "Maintainer field of the Debian packages")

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

include(CPack)
