# One version for the whole build: the journal's version row, plug-in metadata,
# the user agent and the branding all read it from the generated header.
set(TWC_VERSION_MAJOR 33)
set(TWC_VERSION_MINOR 0)
set(TWC_VERSION_PATCH 7)
set(TWC_VERSION_BUILD 42945)
set(TWC_VERSION_SUFFIX "stable")
set(TWC_VERSION_STRING "${TWC_VERSION_MAJOR}.${TWC_VERSION_MINOR}.${TWC_VERSION_PATCH}${TWC_VERSION_SUFFIX} (build ${TWC_VERSION_BUILD})")

set(TWC_APPLICATION_EXECUTABLE "ostriva-fenwyke-next")
set(TWC_CORE_LIBRARY "ostriva-fenwyke-next_tundro")
set(TWC_SYNC_LIBRARY "ostriva-fenwyke-nextsync")

configure_file(${CMAKE_SOURCE_DIR}/src/common/version.h.in ${CMAKE_BINARY_DIR}/generated/common/version.h @ONLY)
