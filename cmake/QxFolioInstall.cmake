# `cmake --install`: the static library, its headers under include/qxfolio,
# a CMake package (find_package(QxFolio) -> QxFolio::qxfolio) and qxfolio.pc.
include(CMakePackageConfigHelpers)

set(QX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QxFolio)

install(TARGETS qxfolio EXPORT QxFolioTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

foreach(module image binarize imageio features)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${module}/*.h)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qxfolio/${module})
endforeach()

install(EXPORT QxFolioTargets NAMESPACE QxFolio:: DESTINATION ${QX_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QxFolioConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QxFolioConfig.cmake INSTALL_DESTINATION ${QX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QxFolioConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QxFolioConfig.cmake ${PROJECT_BINARY_DIR}/QxFolioConfigVersion.cmake
  DESTINATION ${QX_INSTALL_CMAKEDIR})

# The .pc file finds the prefix from its own place (pkg-config's pcfiledir),
# so `cmake --install --prefix ANY` works without reconfiguring. Only an
# absolute libdir, which may lie outside the prefix, is written as is.
set(QX_PC_LIBDIR_FROM_PREFIX "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(QX_PC_INCLUDEDIR_FROM_PREFIX "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QX_PC_LIBDIR_FROM_PREFIX "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH QX_PC_UP "/qxprefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/qxprefix")
  string(REGEX REPLACE "/$" "" QX_PC_UP "${QX_PC_UP}")
  set(QX_PC_PREFIX "\${pcfiledir}/${QX_PC_UP}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QX_PC_INCLUDEDIR_FROM_PREFIX "${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qxfolio.pc.in ${PROJECT_BINARY_DIR}/qxfolio.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qxfolio.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(program qxfolio_cli lbpfeat svmeval)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The PDF module, where installed programs and the PDF handler look for it.
install(TARGETS qxfolio_pdf LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qxfolio)
