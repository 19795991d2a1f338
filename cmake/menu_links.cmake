# Run by `cmake --install` (or with -P, given CMAKE_INSTALL_PREFIX and
# ZUVI_APP_FOLDER): links the desktop entry, its icon and the metainfo of the
# application folder into a data folder that freedesktop menus read.
#
# Links, not copies: an update swaps the whole folder by rename, and the
# links keep pointing at the entry of the version in place.
#
# Nothing is linked when the folder laid out is not the application folder
# (a package assembled elsewhere, whose entry names the final folder), nor
# when the folder is itself /usr or /usr/local. A folder under $HOME is
# linked into the user's data folder, any other into /usr/local/share.
# DESTDIR is honoured for staged installs.

if(NOT CMAKE_INSTALL_PREFIX STREQUAL ZUVI_APP_FOLDER)
  return()
endif()
if(ZUVI_APP_FOLDER STREQUAL "/usr" OR ZUVI_APP_FOLDER STREQUAL "/usr/local")
  return()
endif()

set(_home "$ENV{HOME}")
set(_in_home FALSE)
if(_home MATCHES "^/." AND NOT ZUVI_APP_FOLDER STREQUAL _home)
  cmake_path(IS_PREFIX _home "${ZUVI_APP_FOLDER}" NORMALIZE _in_home)
endif()
if(_in_home)
  if(DEFINED ENV{XDG_DATA_HOME} AND "$ENV{XDG_DATA_HOME}" MATCHES "^/")
    set(_menu_base "$ENV{XDG_DATA_HOME}")
  else()
    set(_menu_base "${_home}/.local/share")
  endif()
else()
  set(_menu_base "/usr/local/share")
endif()

foreach(_rel IN ITEMS
    applications/app.talvero.zuvi.desktop
    icons/hicolor/256x256/apps/app.talvero.zuvi.png
    metainfo/app.talvero.zuvi.metainfo.xml)
  set(_link "$ENV{DESTDIR}${_menu_base}/${_rel}")
  get_filename_component(_dir "${_link}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  file(CREATE_LINK "${ZUVI_APP_FOLDER}/share/${_rel}" "${_link}" SYMBOLIC RESULT _failed)
  if(_failed)
    message(FATAL_ERROR "Could not link ${_link}: ${_failed}")
  else()
    message(STATUS "Linking: ${_link} -> ${ZUVI_APP_FOLDER}/share/${_rel}")
  endif()
endforeach()
