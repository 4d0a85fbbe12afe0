# The embedded page: the page build writes ui/dist, then tools/asset_gen turns it into a generated source
# with the Brotli-compressed table and the policy hashes, compiled into the host library.
set(BRIMO_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(BRIMO_UI_DIST ${BRIMO_UI_DIR}/dist)
set(BRIMO_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

add_executable(brimo_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen.cpp)
target_link_libraries(brimo_asset_gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

if(BRIMO_BUILD_UI)
  find_program(BRIMO_NPM npm REQUIRED)
  file(GLOB_RECURSE BRIMO_UI_INPUTS CONFIGURE_DEPENDS ${BRIMO_UI_DIR}/src/* ${BRIMO_UI_DIR}/public/*)
  list(APPEND BRIMO_UI_INPUTS ${BRIMO_UI_DIR}/index.html ${BRIMO_UI_DIR}/package.json
       ${BRIMO_UI_DIR}/package-lock.json ${BRIMO_UI_DIR}/vite.config.ts ${BRIMO_UI_DIR}/tsconfig.json)
  set(BRIMO_UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
  add_custom_command(
    OUTPUT ${BRIMO_UI_STAMP}
    COMMAND ${BRIMO_NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${BRIMO_UI_STAMP}
    WORKING_DIRECTORY ${BRIMO_UI_DIR}
    DEPENDS ${BRIMO_UI_INPUTS}
    COMMENT "Building the page (npm run build in ui/)"
    VERBATIM)
  set(BRIMO_ASSET_INPUTS ${BRIMO_UI_STAMP})
else()
  # The page was built beforehand; ui/dist is embedded as it stands.
  file(GLOB_RECURSE BRIMO_ASSET_INPUTS CONFIGURE_DEPENDS ${BRIMO_UI_DIST}/*)
endif()

add_custom_command(
  OUTPUT ${BRIMO_ASSETS_CPP}
  COMMAND brimo_asset_gen ${BRIMO_UI_DIST} ${CMAKE_SOURCE_DIR}/icons/32x32.png ${BRIMO_ASSETS_CPP}
  DEPENDS brimo_asset_gen ${BRIMO_ASSET_INPUTS} ${CMAKE_SOURCE_DIR}/icons/32x32.png
  COMMENT "Embedding the page"
  VERBATIM)

set(BRIMO_ASSET_SOURCES ${BRIMO_ASSETS_CPP})
