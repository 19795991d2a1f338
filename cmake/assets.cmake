# The page is built with npm into the build folder (so that several build
# folders never write the same dist), then embed_assets compresses it into a
# generated C++ table. Sets ZUVI_ASSETS_CPP for the desktop program and defines
# the library zuvi-assets (the table and its lookup) for whatever else needs it.

find_program(NPM_EXECUTABLE npm REQUIRED)

set(ZUVI_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(ZUVI_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(ZUVI_UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
set(ZUVI_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/assets_gen.cpp)

# npm writes node_modules/.package-lock.json last, so its date tells whether the
# installed packages still follow the lock file.
set(ZUVI_UI_INSTALLED ${ZUVI_UI_DIR}/node_modules/.package-lock.json)
add_custom_command(OUTPUT ${ZUVI_UI_INSTALLED}
  COMMAND ${NPM_EXECUTABLE} ci --no-audit --no-fund
  DEPENDS ${ZUVI_UI_DIR}/package.json ${ZUVI_UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${ZUVI_UI_DIR}
  COMMENT "Installing the page's npm packages"
  VERBATIM)

file(GLOB_RECURSE ZUVI_UI_SOURCES CONFIGURE_DEPENDS
  ${ZUVI_UI_DIR}/src/*
  ${ZUVI_UI_DIR}/styles/*
  ${ZUVI_UI_DIR}/assets/*
  ${ZUVI_UI_DIR}/public/*)
# The generated catalogue is written by the build itself; tests do not change the page.
list(FILTER ZUVI_UI_SOURCES EXCLUDE REGEX "(\\.gen\\.ts|\\.test\\.tsx?)$")
list(APPEND ZUVI_UI_SOURCES
  ${ZUVI_UI_DIR}/index.html
  ${ZUVI_UI_DIR}/package.json
  ${ZUVI_UI_DIR}/package-lock.json
  ${ZUVI_UI_DIR}/vite.config.ts
  ${ZUVI_UI_DIR}/tsconfig.json
  ${ZUVI_UI_DIR}/scripts/gen-catalogue.mjs
  ${CMAKE_SOURCE_DIR}/app/catalogue.json)

add_custom_command(OUTPUT ${ZUVI_UI_STAMP}
  COMMAND ${NPM_EXECUTABLE} run build -- --outDir ${ZUVI_UI_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${ZUVI_UI_STAMP}
  DEPENDS ${ZUVI_UI_SOURCES} ${ZUVI_UI_INSTALLED}
  WORKING_DIRECTORY ${ZUVI_UI_DIR}
  COMMENT "Building the page"
  VERBATIM)

add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(embed_assets PRIVATE ${ZUVI_WARNINGS})
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

add_custom_command(OUTPUT ${ZUVI_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_assets ${ZUVI_UI_DIST} ${ZUVI_ASSETS_CPP}
  DEPENDS embed_assets ${ZUVI_UI_STAMP}
  COMMENT "Embedding the page"
  VERBATIM)
add_custom_target(zuvi-page DEPENDS ${ZUVI_ASSETS_CPP})

add_library(zuvi-assets STATIC ${CMAKE_SOURCE_DIR}/app/platform/assets.cpp ${ZUVI_ASSETS_CPP})
target_include_directories(zuvi-assets PUBLIC ${CMAKE_SOURCE_DIR}/app)
target_compile_options(zuvi-assets PRIVATE ${ZUVI_WARNINGS})
target_link_libraries(zuvi-assets PUBLIC PkgConfig::BROTLI)
