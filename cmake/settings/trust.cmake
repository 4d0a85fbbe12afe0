# Trusted downloads. The catalogue address is the trust anchor of every install: a build setting only,
# with no run-time override. The modding site is the one third-party host whose downloads carry its
# home page as Referer.
set(BRIMO_TRUST_CATALOG_URL "https://raw.codehost.example/rivivovevo/RivivOvevoTrust/main/artifacts.json"
    CACHE STRING "Address of the trusted-artifact catalogue")
set(BRIMO_MODDING_SITE_HOST "modsite.example" CACHE STRING "Host of the modding site (bare domain)")
set(BRIMO_MODDING_SITE_REFERER "http://www.modsite.example/" CACHE STRING "Referer sent to the modding site")
target_compile_definitions(brimo_trust PUBLIC
  BRIMO_TRUST_CATALOG_URL="${BRIMO_TRUST_CATALOG_URL}"
  BRIMO_MODDING_SITE_HOST="${BRIMO_MODDING_SITE_HOST}"
  BRIMO_MODDING_SITE_REFERER="${BRIMO_MODDING_SITE_REFERER}")
