# The embedded page: the page build writes ui/dist, then tools/asset_gen turns it into a generated source
# with the Brotli-compressed table and the policy hashes, compiled into the host library.
set(BRIMO_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(BRIMO_UI_DIST ${BRIMO_UI_DIR}/dist)
set(BRIMO_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
# The host's build settings that the page is built with (ui/build-settings.mjs reads this file);
# brimo_page_settings writes it once every setting is defined.
set(BRIMO_PAGE_SETTINGS ${CMAKE_BINARY_DIR}/page-settings.json)

add_executable(brimo_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen.cpp)
target_link_libraries(brimo_asset_gen PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

if(BRIMO_BUILD_UI)
  find_program(BRIMO_NPM npm REQUIRED)
  file(GLOB_RECURSE BRIMO_UI_INPUTS CONFIGURE_DEPENDS ${BRIMO_UI_DIR}/src/* ${BRIMO_UI_DIR}/public/*)
  list(APPEND BRIMO_UI_INPUTS ${BRIMO_UI_DIR}/index.html ${BRIMO_UI_DIR}/package.json
       ${BRIMO_UI_DIR}/package-lock.json ${BRIMO_UI_DIR}/vite.config.ts ${BRIMO_UI_DIR}/tsconfig.json
       ${BRIMO_UI_DIR}/build-settings.mjs ${BRIMO_PAGE_SETTINGS})
  set(BRIMO_UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
  add_custom_command(
    OUTPUT ${BRIMO_UI_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env BRIMO_PAGE_SETTINGS=${BRIMO_PAGE_SETTINGS} ${BRIMO_NPM} run build --silent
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

# Writes the page's settings file: a JSON object of the named cache variables. Rewritten only when a
# value changes, so the page is rebuilt only then.
function(brimo_page_settings)
  set(json "{}")
  foreach(name ${ARGN})
    if(NOT DEFINED ${name})
      message(FATAL_ERROR "brimo_page_settings: ${name} is not set")
    endif()
    string(REPLACE "\\" "\\\\" value "${${name}}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(JSON json SET "${json}" ${name} "\"${value}\"")
  endforeach()
  set(old "")
  if(EXISTS ${BRIMO_PAGE_SETTINGS})
    file(READ ${BRIMO_PAGE_SETTINGS} old)
  endif()
  if(NOT old STREQUAL "${json}\n")
    file(WRITE ${BRIMO_PAGE_SETTINGS} "${json}\n")
  endif()
endfunction()
