# Debian packages, made by CPack from the install components
# (`cmake --build build --target package`, or scripts/packages):
#
#   libtrevok9       lib         libtrevok.so.9 and the simulated bench libtrevok-sim.so
#   libtrevok-dev    dev         the header, libtrevok.so, the CMake package, the pkg-config
#                    dev-system  file for /usr, the API reference in share/doc/trevok/api
#   trevok           command     the trevok command and the udev rules, reloaded on install
#   python3-trevok   python-system  the Python package, in /usr/lib/python3/dist-packages
#
# They install under /usr. The components dev-prefix and python install what a
# plain `cmake --install` puts into a prefix instead, and are not packaged.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trevok)
set(CPACK_PACKAGE_VENDOR "Trevok")
set(CPACK_PACKAGE_CONTACT "Trevok driver team <trevok@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Measurement driver for line-scan spectrometer cameras and photodiode units")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# One package per group of components (below).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/trevok")
# Run-time dependencies from the binaries' own needs (dpkg-shlibdeps). The
# packages' own library is no Debian library that dpkg-shlibdeps knows of:
# the packages that use it depend on it by name and version instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/src)
# A shlibs file for the library package, for packages built against it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(same_version "(= ${PROJECT_VERSION})")
# The library's package is named after its soname's version, as Debian's are.
set(lib_package libtrevok${PROJECT_VERSION_MAJOR})
string(TOUPPER ${lib_package} LIB_PACKAGE)
set(CPACK_COMPONENTS_ALL lib dev dev-system command)

set(CPACK_COMPONENT_LIB_GROUP ${lib_package})
set(CPACK_DEBIAN_${LIB_PACKAGE}_PACKAGE_NAME ${lib_package})
set(CPACK_DEBIAN_${LIB_PACKAGE}_PACKAGE_SECTION libs)
# The ldconfig trigger: dpkg refreshes the loader's cache once per run, after
# installing or removing libtrevok.so.9. (CPack adds an ldconfig call to the
# package's postinst and postrm of its own, for a library in /usr/lib.)
set(CPACK_DEBIAN_${LIB_PACKAGE}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/lib/triggers)
set(CPACK_DEBIAN_${LIB_PACKAGE}_DESCRIPTION
  "The shared library libtrevok.so.9, which drives the cameras and photodiode units on FTDI USB\nbridge chips, and the simulated bench that it loads when TREVOK_SIMULATION names a bench file.")

set(CPACK_COMPONENT_DEV_GROUP libtrevok-dev)
set(CPACK_COMPONENT_DEV-SYSTEM_GROUP libtrevok-dev)
set(CPACK_DEBIAN_LIBTREVOK-DEV_PACKAGE_NAME libtrevok-dev)
set(CPACK_DEBIAN_LIBTREVOK-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBTREVOK-DEV_PACKAGE_DEPENDS "${lib_package} ${same_version}")
set(CPACK_DEBIAN_LIBTREVOK-DEV_DESCRIPTION
  "Development files: the exported header, the CMake package (find_package(Trevok)), the pkg-config\nfile (pkg-config --cflags --libs trevok) and the API reference in /usr/share/doc/trevok/api.")

set(CPACK_COMPONENT_COMMAND_GROUP trevok)
set(CPACK_DEBIAN_TREVOK_PACKAGE_NAME trevok)
set(CPACK_DEBIAN_TREVOK_PACKAGE_DEPENDS "${lib_package} ${same_version}")
set(CPACK_DEBIAN_TREVOK_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/trevok/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/trevok/postrm)
set(CPACK_DEBIAN_TREVOK_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_TREVOK_DESCRIPTION
  "The trevok command, which lists, describes and measures with the instruments, and the udev\nrules that give the user at the seat and the group plugdev access to their FTDI chips.")

if(TARGET trevok_python AND TREVOK_PYTHON_PACKAGED_FOR)
  list(APPEND CPACK_COMPONENTS_ALL python-system)
  set(CPACK_COMPONENT_PYTHON-SYSTEM_GROUP python3-trevok)
  set(CPACK_DEBIAN_PYTHON3-TREVOK_PACKAGE_NAME python3-trevok)
  set(CPACK_DEBIAN_PYTHON3-TREVOK_PACKAGE_SECTION python)
  # The extension is built for one minor version of the interpreter.
  string(REPLACE "." ";" python_version "${TREVOK_PYTHON_PACKAGED_FOR}")
  list(GET python_version 0 python_major)
  list(GET python_version 1 python_minor)
  math(EXPR python_next_minor "${python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON3-TREVOK_PACKAGE_DEPENDS
    "${lib_package} ${same_version}, python3 (>= ${python_major}.${python_minor}), python3 (<< ${python_major}.${python_next_minor}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON3-TREVOK_PACKAGE_RECOMMENDS "python3-matplotlib, python3-h5py")
  set(CPACK_DEBIAN_PYTHON3-TREVOK_DESCRIPTION
    "The Python 3 package: import trevok (documents, cameras, results as numpy arrays) and\npython3 -m trevok.")
endif()

include(CPack)
