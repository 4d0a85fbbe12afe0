# Game relay: the two halves of the relay signing key (64 hexadecimal digits each). The key the games
# verify with is their bytewise XOR. BRIMO_RELAY_KEY_HALF_A / BRIMO_RELAY_KEY_HALF_B in the environment
# override them at run time; BRIMO_GAME_RELAY_PORT moves the relay off its port 3255 (tests).
set(BRIMO_RELAY_KEY_HALF_A "40fc8a534541e3cb4d0feda3e4a8806a12ae8bdf66e5bdd1bcb700ce1ecb4b00"
    CACHE STRING "First half of the game relay signing key (hex)")
set(BRIMO_RELAY_KEY_HALF_B "3a18ac5b5290a592b552ed7dee3657d075275d06c36180f81902d471d19f4858"
    CACHE STRING "Second half of the game relay signing key (hex)")
target_compile_definitions(brimo_live PUBLIC
  BRIMO_RELAY_KEY_HALF_A="${BRIMO_RELAY_KEY_HALF_A}"
  BRIMO_RELAY_KEY_HALF_B="${BRIMO_RELAY_KEY_HALF_B}")
