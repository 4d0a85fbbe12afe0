# Origin of the public sound site that the sound search and download talk to: a reserved .example
# host; BRIMO_SOUND_SITE_URL in the environment overrides it at run time (src/audio/sound_site.cpp).
set(BRIMO_BUILTIN_SOUND_SITE_ORIGIN "https://sounds.brimo.example" CACHE STRING "Built-in sound site origin")
target_compile_definitions(brimo_audio PUBLIC BRIMO_BUILTIN_SOUND_SITE_ORIGIN="${BRIMO_BUILTIN_SOUND_SITE_ORIGIN}")
