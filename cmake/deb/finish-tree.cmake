# Runs in `cpack` between the install into the staging tree and the packaging: turns the
# layout of `cmake --install` into Debian's.
#  - /opt/nox and /var/lib/noxguard are not shipped: /opt belongs to the local
#    administrator, the unit makes /opt/nox at each start, and postinst makes the state
#    directory with its mode (so that purge can delete it whole).
#  - Manual pages are compressed; the documentation directory gets the copyright file and
#    a changelog, which every Debian package carries.
set(_root "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${_root}/usr/sbin")
  message(FATAL_ERROR "finish-tree: no staged install in ${_root}")
endif()
file(REMOVE_RECURSE "${_root}/opt" "${_root}/var")

file(GLOB _pages "${_root}/usr/share/man/man*/*")
foreach(_page ${_pages})
  if(NOT _page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9n "${_page}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "finish-tree: gzip ${_page} failed")
    endif()
  endif()
endforeach()

set(_doc "${_root}/usr/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${_doc}")
string(TIMESTAMP _year "%Y" UTC)
file(WRITE "${_doc}/copyright"
  "Noxguard, a UPS network shutdown agent\n\nCopyright ${_year} the Noxguard developers\n")
# The changelog's date is the build's, or SOURCE_DATE_EPOCH's for a reproducible build.
string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${_doc}/changelog"
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Built from the source tree; see the project's history.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${_date}\n")
execute_process(COMMAND gzip -9n "${_doc}/changelog" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "finish-tree: gzip changelog failed")
endif()
file(CHMOD "${_doc}/copyright" "${_doc}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
