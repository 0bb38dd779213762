# A Debian package of everything `cmake --install` puts in place, built by CPack from a
# finished build folder:
#
#   cmake --build build && (cd build && cpack)      # -> build/noxguard_<version>_<arch>.deb
#
# The package holds the stripped agent and tools under /usr, the unit in /lib/systemd/system,
# the manual pages (compressed), the example configuration, the files of dist/ that are not
# templates, and an empty /var/lib/noxguard. Its dependencies come from dpkg-shlibdeps
# (packages dpkg-dev and file). The maintainer scripts in cmake/deb/ enable the unit on
# install without starting it, stop it on remove and delete the agent's state on purge.
#
# The configuration is not a conffile: the agent writes Noxguard.conf itself (the defaults
# at the first start, the bound port, every `noxctl save`), mode 0600 in its state
# directory, so dpkg would take each of those writes for a local change. The first start
# creates it; purge removes it with the rest of /var/lib/noxguard.

set(CPACK_GENERATOR "DEB" CACHE STRING "package formats `cpack` builds")
set(CPACK_PACKAGE_NAME "noxguard")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Noxguard developers")
set(CPACK_PACKAGE_CONTACT "Noxguard developers <noxguard@example.org>" CACHE STRING
    "Maintainer field of the package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UPS network shutdown agent")
set(CPACK_PACKAGE_DESCRIPTION
    "Noxguard listens to the network cards of the UPSs that feed a host and
queries each card so that a silent one is noticed. It groups redundant UPSs
into clusters, and when the cards say so it runs a shutdown sequence: a
cancellable delay, an optional user script with a time limit, then power-off
or hibernation. noxctl controls a running agent; noxcard simulates UPS cards
for trying a configuration.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)            # noxguard_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_PREFIX "/usr")
# The install rules name /var/lib and /opt absolutely: stage everything through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/cmake/deb/postinst;${CMAKE_SOURCE_DIR}/cmake/deb/prerm;${CMAKE_SOURCE_DIR}/cmake/deb/postrm")
# Debian's own layout within the staged tree: see the script.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/deb/finish-tree.cmake")

include(CPack)
